#pragma once
// The k-th smallest of a[0..n) (k < n), the same value std::nth_element gives; it reorders a.
// Quickselect with a partition that does not branch on the values: the tone finder's bins are
// noise powers in random order, on which a partition's branches are mispredicted about half the
// time.

#include <cstddef>

namespace radio {

float selectSmallest(float* a, size_t n, size_t k);

} // namespace radio
