// The progress bar's position for the bytes done of a total.
#pragma once

#include <cstdint>

// done / total worked out in double precision, the quotient first, then
// times 100.0, cut toward zero to a 64-bit integer whose low 32 bits, read
// as signed, are the position. The position is not limited to 0..100: the
// bar limits what it stores. A total of 0 gives 0, and so does a product
// that is not finite or lies outside the 64-bit range, where the cut has no
// defined result.
int32_t ProgressPosition(int64_t done, int64_t total);
