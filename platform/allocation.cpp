#include "platform/allocation.h"

#include <algorithm>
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

// The stop's whole text, made without allocating: the box's head and the
// message, as FatalRuntimeErrorText makes them.
[[noreturn]] void OutOfMemory(std::size_t size) {
  char text[256];
  const int length = std::snprintf(text, sizeof text, "%s%s%s%zu%s\r\n", runtime_texts::kErrorHead,
                                   runtime_texts::kErrorMessage, runtime_texts::kAllocationFailedBefore, size,
                                   runtime_texts::kAllocationFailedAfter);
  FatalStop(std::string_view(text, std::clamp(length, 0, static_cast<int>(sizeof text) - 1)));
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

void* Allocate(std::size_t size, std::size_t alignment) {
  if (void* memory = source.load(std::memory_order_acquire)(size, alignment)) return memory;
  if (mayFailDepth > 0) throw std::bad_alloc();
  OutOfMemory(size);
}

void* AllocateOrNull(std::size_t size, std::size_t alignment) noexcept {
  return source.load(std::memory_order_acquire)(size, alignment);
}
