#include "radio/selection.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace radio {

float selectSmallest(float* a, size_t n, size_t k)
{
    size_t lo = 0;
    size_t hi = n;
    // Ranges of more than this many are partitioned, the rest sorted.
    constexpr size_t kSorted = 16;
    // Ranges of up to this many are partitioned through two buffers.
    constexpr size_t kBuffered = 256;
    std::array<float, kBuffered> low;
    std::array<float, kBuffered> high;
    while (hi - lo > kSorted) {
        // The median of the first, middle and last as the pivot.
        const float x = a[lo];
        const float y = a[lo + (hi - lo) / 2];
        const float z = a[hi - 1];
        const float pivot = std::max(std::min(x, y), std::min(std::max(x, y), z));
        size_t l = lo;
        if (hi - lo <= kBuffered) {
            // Each value to both buffers, the count of one of them moving on: no load waits
            // on the store before it (in place, a[l] is the one just stored, about 2.5 times
            // slower on the tone finder's 90 bins).
            size_t below = 0;
            size_t above = 0;
            for (size_t i = lo; i < hi; ++i) {
                const float v = a[i];
                const bool isBelow = v < pivot;
                low[below] = v;
                high[above] = v;
                below += isBelow ? 1 : 0;
                above += isBelow ? 0 : 1;
            }
            std::copy_n(low.begin(), below, a + lo);
            std::copy_n(high.begin(), above, a + lo + below);
            l = lo + below;
        } else {
            // [lo, l) below the pivot, [l, i) not.
            for (size_t i = lo; i < hi; ++i) {
                const float v = a[i];
                const bool below = v < pivot;
                a[i] = a[l];
                a[l] = v;
                l += below ? 1 : 0;
            }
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

float selectSmallestNear(float* a, size_t n, size_t k, float low, float high, float* work)
{
    constexpr size_t kCounted = 32;
    // One pass without branches on the values: the count below the span, and those within it
    // stored where the count of them says (a store to work for every value).
    size_t below = 0;
    size_t within = 0;
    for (size_t i = 0; i < n; ++i) {
        const float v = a[i];
        work[within] = v;
        below += v < low ? 1 : 0;
        within += !(v < low) && v < high ? 1 : 0;
    }
    if (k >= below && k - below < within) {
        // Few: the one with as many below it as the rank asks, by counting (a ranking that
        // vectorizes; the sort below branches on the values).
        const size_t r = k - below;
        if (within <= kCounted) {
            for (size_t i = 0; i < within; ++i) {
                const float v = work[i];
                uint32_t smaller = 0;
                uint32_t equal = 0;
                for (size_t j = 0; j < within; ++j) {
                    smaller += work[j] < v ? 1u : 0u;
                    equal += work[j] == v ? 1u : 0u;
                }
                if (smaller <= r && r < smaller + equal)
                    return v;
            }
        }
        return selectSmallest(work, within, r);
    }
    return selectSmallest(a, n, k);
}

} // namespace radio
