// The name that the download manager gives a file in a folder, from what a
// server or an address offers: one component, no control byte, UTF-8.
#pragma once

#include <string>
#include <string_view>

#include "platform/download/naming.h"
#include "platform/encoding.h"
#include "tests/fuzz/check.h"

namespace fuzz {

inline void CheckSafeFileName(std::string_view offered) {
  const std::string name = download::SafeFileName(offered);
  FUZZ_CHECK(name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos,
             Shown(offered) + " -> " + Shown(name));
  for (unsigned char c : name) FUZZ_CHECK(c >= 0x20 && c != 0x7F, Shown(offered) + " -> " + Shown(name));
  bool ok = false;
  ConvertEncoding(name, "UTF-8", "UTF-16LE", &ok);
  FUZZ_CHECK(ok, Shown(offered) + " -> " + Shown(name) + " is not UTF-8");
}

}  // namespace fuzz
