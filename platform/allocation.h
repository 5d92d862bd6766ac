// Memory for the whole process. Every allocation through operator new either
// succeeds or ends the process through the run time's fatal stop, with a
// message that names the bytes asked for: no code of the tool meets a failed
// allocation, and none ends in an uncaught std::bad_alloc.
//
// The few places that can do without what they asked for (a buffer that
// grows as a page arrives) say so with an AllocationMayFail in scope: there a
// failed allocation throws std::bad_alloc, as standard C++ does, and the
// code answers it.
#pragma once

#include <cstddef>

// While one lives, a failed allocation on this thread throws std::bad_alloc
// instead of stopping the process.
class AllocationMayFail {
 public:
  AllocationMayFail();
  ~AllocationMayFail();
  AllocationMayFail(const AllocationMayFail&) = delete;
  AllocationMayFail& operator=(const AllocationMayFail&) = delete;
};

// Where operator new takes its memory: `alignment` is 0 for the default one.
// The tool keeps the system's allocator; tests put in one that refuses on
// purpose. Returns the source that it replaces. (A ThreadSanitizer build
// keeps the sanitizer's operator new, which asks no source.)
using AllocationSource = void* (*)(std::size_t size, std::size_t alignment);
AllocationSource SetAllocationSource(AllocationSource source);
// The system's allocator, the first source.
void* SystemAllocation(std::size_t size, std::size_t alignment) noexcept;

// The fatal stop of an allocation whose size is not known.
[[noreturn]] void OutOfMemory();

// Makes a std::bad_alloc that no code catches an allocation failure like the
// tool's own: the fatal stop, whose text names no size, since the thrower
// (a library that allocates with malloc, as Qt's containers do) does not
// tell it. Any other uncaught exception ends the process as before.
void StopOnUncaughtBadAlloc();

// What the replaced operator new and its variants call.
void* Allocate(std::size_t size, std::size_t alignment);
void* AllocateOrNull(std::size_t size, std::size_t alignment) noexcept;
