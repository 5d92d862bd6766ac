#include "platform/allocation.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "platform/runtime.h"
#include "platform/runtime_texts.h"

namespace {

// Constant-initialised: operator new may run before any constructor of a
// static object has.
std::atomic<AllocationSource> source{SystemAllocation};
thread_local int mayFailDepth = 0;

// Writes the message without allocating, for a failure that the fatal stop
// itself meets.
[[noreturn]] void EndWithoutTheBox(std::size_t size) {
  char line[96];
  const int length = std::snprintf(line, sizeof line, "\xe5\x88\x86\xe9\x85\x8d %zu "
                                   "\xe5\xad\x97\xe8\x8a\x82\xe5\x86\x85\xe5\xad\x98\xe5\xa4\xb1\xe8\xb4\xa5!\n",
                                   size);  // 分配 N 字节内存失败! in UTF-8, as stderr takes it
  if (length > 0) (void)!write(STDERR_FILENO, line, static_cast<std::size_t>(length));
  std::_Exit(-1);
}

[[noreturn]] void OutOfMemory(std::size_t size) {
  thread_local bool stopping = false;
  static std::atomic<bool> anyStopping{false};
  if (stopping) EndWithoutTheBox(size);  // the box or its text could not be had either
  stopping = true;
  if (anyStopping.exchange(true)) {
    // Another thread's fatal stop is under way and ends the process.
    for (;;) pause();
  }
  FatalRuntimeError(Text(AllocationFailedText(size)));
}

}  // namespace

AllocationMayFail::AllocationMayFail() { ++mayFailDepth; }
AllocationMayFail::~AllocationMayFail() { --mayFailDepth; }

AllocationSource SetAllocationSource(AllocationSource replacement) {
  return source.exchange(replacement ? replacement : SystemAllocation);
}

void* SystemAllocation(std::size_t size, std::size_t alignment) noexcept {
  if (size == 0) size = 1;  // a distinct pointer for every allocation
  if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
  void* memory = nullptr;
  return posix_memalign(&memory, alignment, size) == 0 ? memory : nullptr;
}

std::string AllocationFailedText(std::size_t size) {
  return runtime_texts::kAllocationFailedBefore + std::to_string(size) + runtime_texts::kAllocationFailedAfter;
}

void* Allocate(std::size_t size, std::size_t alignment) {
  if (void* memory = source.load(std::memory_order_acquire)(size, alignment)) return memory;
  if (mayFailDepth > 0) throw std::bad_alloc();
  OutOfMemory(size);
}

void* AllocateOrNull(std::size_t size, std::size_t alignment) noexcept {
  return source.load(std::memory_order_acquire)(size, alignment);
}
