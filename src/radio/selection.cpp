#include "radio/selection.h"

#include <algorithm>

namespace radio {

float selectSmallest(float* a, size_t n, size_t k)
{
    size_t lo = 0;
    size_t hi = n;
    // Ranges of more than this many are partitioned, the rest sorted.
    constexpr size_t kSorted = 16;
    while (hi - lo > kSorted) {
        // The median of the first, middle and last as the pivot.
        const float x = a[lo];
        const float y = a[lo + (hi - lo) / 2];
        const float z = a[hi - 1];
        const float pivot = std::max(std::min(x, y), std::min(std::max(x, y), z));
        // [lo, l) below the pivot, [l, i) not.
        size_t l = lo;
        for (size_t i = lo; i < hi; ++i) {
            const float v = a[i];
            const bool below = v < pivot;
            a[i] = a[l];
            a[l] = v;
            l += below ? 1 : 0;
        }
        if (l == lo) {
            // The pivot is the least: those equal to it go first.
            for (size_t i = lo; i < hi; ++i) {
                const float v = a[i];
                const bool equal = !(pivot < v);
                a[i] = a[l];
                a[l] = v;
                l += equal ? 1 : 0;
            }
            if (k < l)
                return pivot;
        }
        (k < l ? hi : lo) = l;
    }
    for (size_t i = lo + 1; i < hi; ++i) {
        const float v = a[i];
        size_t j = i;
        for (; j > lo && v < a[j - 1]; --j)
            a[j] = a[j - 1];
        a[j] = v;
    }
    return a[k];
}

} // namespace radio
