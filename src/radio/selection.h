#pragma once
// The k-th smallest of a[0..n) (k < n), the same value std::nth_element gives; it reorders a.
// Quickselect with a partition that does not branch on the values: the tone finder's bins are
// noise powers in random order, on which a partition's branches are mispredicted about half the
// time.

#include <cstddef>

namespace radio {

float selectSmallest(float* a, size_t n, size_t k);

// The same value from a guess of where it lies, [low, high): the values in that span are copied
// to work (room for n) and the k-th taken among them when the count below low shows it is there,
// otherwise from all of a (which is then reordered as above; else a is left as it is). The
// finder's median moves little from frame to frame: with a span of about 0.7 to 1.4 times the
// last one, a fifth of 90 bins fall in it and it misses about one frame in twenty.
float selectSmallestNear(float* a, size_t n, size_t k, float low, float high, float* work);

} // namespace radio
