// Placeholder until the libcurl reader lands.
#include "platform/http_reader.h"

Bytes HttpReadFile(const Text&, const HttpReadOptions&) { return Bytes(); }
