/*
 * Routes every allocation through a replaceable source and turns a failure into a fatal stop.
 * Inside an AllocationMayFail scope on the calling thread, Allocate throws std::bad_alloc instead.
 * StopOnUncaughtBadAlloc makes a bad_alloc that reaches std::terminate end the same way, with a
 * text built without allocating.
 */
#include "platform/allocation.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <optional>

#include "platform/runtime.h"
#include "platform/runtime_texts.h"

namespace {

// Constant-initialised: operator new may run before any constructor of a
// static object has.
std::atomic<AllocationSource> source{SystemAllocation};
// Counts nested scopes per thread: a constructor adds one and a destructor takes one away, so a
// failure throws while any scope of that thread is open.
thread_local int mayFailDepth = 0;

// The stop's whole text, made without allocating: the box's head and the
// message, as FatalRuntimeErrorText makes them, naming the bytes asked for
// when they are known.
[[noreturn]] void OutOfMemory(std::optional<std::size_t> size) {
  char text[256];
  const int length =
      size ? std::snprintf(text, sizeof text, "%s%s%s%zu%s\r\n", runtime_texts::kErrorHead,
                           runtime_texts::kErrorMessage, runtime_texts::kAllocationFailedBefore, *size,
                           runtime_texts::kAllocationFailedAfter)
           : std::snprintf(text, sizeof text, "%s%s%s\r\n", runtime_texts::kErrorHead, runtime_texts::kErrorMessage,
                           runtime_texts::kAllocationFailed);
  // snprintf answers the length it wanted, or a negative on error; the clamp keeps the view within
  // the terminated buffer, so a longer text is cut at 255 bytes.
  FatalStop(std::string_view(text, std::clamp(length, 0, static_cast<int>(sizeof text) - 1)));
}

std::terminate_handler previousTerminate = nullptr;

[[noreturn]] void OnTerminate() {
  if (const std::exception_ptr uncaught = std::current_exception()) {
    try {
      std::rethrow_exception(uncaught);
    } catch (const std::bad_alloc&) {
      OutOfMemory(std::nullopt);
    } catch (...) {
    }
  }
  if (previousTerminate) previousTerminate();
  std::abort();
}

}  // namespace

void OutOfMemory() { OutOfMemory(std::nullopt); }

void StopOnUncaughtBadAlloc() {
  const std::terminate_handler previous = std::set_terminate(OnTerminate);
  // A second registration must not store OnTerminate as its own predecessor, or it would call
  // itself.
  if (previous != OnTerminate) previousTerminate = previous;
}

AllocationMayFail::AllocationMayFail() { ++mayFailDepth; }
AllocationMayFail::~AllocationMayFail() { --mayFailDepth; }

AllocationSource SetAllocationSource(AllocationSource replacement) {
  // A null replacement restores the system allocator, so the loaded source is never null; the
  // previous source is returned.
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
