#pragma once
// The k-th smallest of a[0..n) (k < n), the same value std::nth_element gives; it reorders a.
// Quickselect with a partition that does not branch on the values: the tone finder's bins are
// noise powers in random order, on which a partition's branches are mispredicted about half the
// time.

#include <cstddef>

namespace radio {

float selectSmallest(float* a, size_t n, size_t k);

// The same value from a guess of where it lies, [low, high): the values are parted into those
// below, within and above it in one pass, and the k-th taken from the part it falls in (a is
// left as it is). The finder's median moves little from frame to frame: with a span of 0.7 to
// 1.4 times the last one, a fifth of 90 bins of noise fall in it, and when it misses, the part
// left is still about half of them.
float selectSmallestNear(float* a, size_t n, size_t k, float low, float high);

} // namespace radio
