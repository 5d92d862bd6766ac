// How many times slower a sanitizer build runs, roughly: the bounds that
// catch a hang, and the time-outs that a busy test server must still meet,
// grow with it.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr int kSlowdown = 4;
#else
inline constexpr int kSlowdown = 1;
#endif

// The receive time-out of a test that waits a stall out: short, to keep the
// test quick, yet long enough that a test server which has fallen behind on
// a busy machine (a lag of about 1 s seen under a sanitizer) still answers
// the other connections within it.
inline constexpr int kStallTimeoutMs = 1000 * kSlowdown;
