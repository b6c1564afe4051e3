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

namespace {
// The k-th smallest of few (at most kCounted): the one with as many below it as the rank asks,
// by counting (a ranking that vectorizes; a sort branches on the values).
constexpr size_t kCounted = 32;

float countedSmallest(const float* a, size_t n, size_t k)
{
    for (size_t i = 0; i + 1 < n; ++i) {
        const float v = a[i];
        uint32_t smaller = 0;
        uint32_t equal = 0;
        for (size_t j = 0; j < n; ++j) {
            smaller += a[j] < v ? 1u : 0u;
            equal += a[j] == v ? 1u : 0u;
        }
        if (smaller <= k && k < smaller + equal)
            return v;
    }
    return a[n - 1];
}

float smallestOf(float* a, size_t n, size_t k)
{
    return n <= kCounted ? countedSmallest(a, n, k) : selectSmallest(a, n, k);
}
} // namespace

float selectSmallestNear(float* a, size_t n, size_t k, float low, float high)
{
    constexpr size_t kBuffered = 256;
    high = std::max(low, high);
    if (n > kBuffered)
        return selectSmallest(a, n, k);
    // One pass without branches on the values, into three buffers (a store to each for every
    // value, the count of one of them moving on): below the span, within it, above it. Then
    // the one the rank falls in.
    std::array<float, kBuffered> below;
    std::array<float, kBuffered> within;
    std::array<float, kBuffered> above;
    size_t b = 0;
    size_t w = 0;
    size_t u = 0;
    for (size_t i = 0; i < n; ++i) {
        const float v = a[i];
        below[b] = v;
        within[w] = v;
        above[u] = v;
        // As counts, not conditions (which the compiler may make branches): below low is
        // below high too.
        const size_t underLow = v < low;
        const size_t underHigh = v < high;
        b += underLow;
        w += underHigh - underLow;
        u += 1 - underHigh;
    }
    if (k < b)
        return smallestOf(below.data(), b, k);
    if (k < b + w)
        return smallestOf(within.data(), w, k - b);
    return smallestOf(above.data(), u, k - b - w);
}

} // namespace radio
