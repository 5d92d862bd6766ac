// The HTTP reader: one GET for the resource at an http or https address.
#pragma once

#include <string>

#include "platform/text.h"

struct HttpReadOptions {
  // Certificate authorities to trust instead of the system's store (PEM
  // file). Only tests set it; the tool always uses the system's store.
  std::string caFile;
  long connectTimeoutMs = 20000;
  // A read that receives nothing for this long gives up.
  long stallTimeoutMs = 30000;
};

// The body of the answer, whatever its status; what arrived before a read
// broke off, or before the block that found no memory left to be kept in;
// empty bytes when nothing was received or the address is not an absolute
// http or https address.
Bytes HttpReadFile(const Text& address, const HttpReadOptions& options = {});
