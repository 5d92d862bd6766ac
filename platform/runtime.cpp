// The parts of the run time that need no window system.
#include <sys/stat.h>

#include "platform/encoding.h"
#include "platform/runtime.h"
#include "platform/runtime_texts.h"

std::string FatalRuntimeErrorText(const Text& message, int32_t code) {
  std::string text = runtime_texts::kErrorHead;
  if (code != 0) text += Join({runtime_texts::kErrorCode, ToText(code), "\r\n\r\n"});
  if (!IsEmpty(message)) text += Join({runtime_texts::kErrorMessage, View(message), "\r\n"});
  return text;
}

int32_t FileSizeOf(const Text& path) {
  struct stat info {};
  if (IsEmpty(path) || stat(GbkToUtf8(View(path)).c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return -1;
  // Only the low 32 bits, as the caller's 32-bit sizes expect.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(info.st_size)));
}
