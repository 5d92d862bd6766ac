// The address space that the process reserves beside the memory it uses.
// glibc gives each thread that allocates while another holds an arena one of
// its own, reserving 64 MiB each and up to eight per core, and each thread
// reserves an 8 MiB stack: a tool that uses 50 MB would reserve 1.5 GB, and
// a limit on the address space (ulimit -v) would refuse it memory and
// threads long before its memory runs out.
#pragma once

// At most two malloc arenas, and stacks of kThreadStackBytes for every thread
// started from then on, the tool's own and its libraries' alike. Call it
// first thing, before any thread starts.
void SpareAddressSpace();

inline constexpr unsigned long kThreadStackBytes = 1ul << 20;
