// How many times slower a sanitizer build runs, roughly: the bounds that
// catch a hang, and the time-outs that a busy test server must still meet,
// grow with it.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr int kSlowdown = 4;
#else
inline constexpr int kSlowdown = 1;
#endif
