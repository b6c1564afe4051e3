#include "radio/selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

// Against std::nth_element, the obvious reference, on every k of arrays of many lengths: random
// values, many ties (the partition must still make progress), sorted and reversed ones. The
// values before k are left at most the result and those after at least it (the tone finder
// takes the lower quartile from the lower half the median leaves).
TEST(Selection, GivesTheValueNthElementGives)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    std::uniform_int_distribution<int> few(0, 3);
    const char* kinds[] = {"random", "ties", "sorted", "reversed", "all equal"};
    for (size_t n : {1u, 2u, 3u, 16u, 17u, 18u, 33u, 90u, 129u}) {
        for (const char* kind : kinds) {
            std::vector<float> values(n);
            for (size_t i = 0; i < n; ++i) {
                const std::string k = kind;
                values[i] = k == "random"     ? uniform(random)
                            : k == "ties"     ? static_cast<float>(few(random))
                            : k == "sorted"   ? static_cast<float>(i)
                            : k == "reversed" ? static_cast<float>(n - i)
                                              : 2.5f;
            }
            for (size_t k = 0; k < n; ++k) {
                std::vector<float> reference = values;
                std::nth_element(reference.begin(), reference.begin() + static_cast<long>(k),
                                 reference.end());
                std::vector<float> fast = values;
                const float kth = radio::selectSmallest(fast.data(), n, k);
                EXPECT_EQ(kth, reference[k]) << kind << ", " << n << " values, k " << k;
                const auto at = fast.begin() + static_cast<long>(k);
                EXPECT_LE(*std::max_element(fast.begin(), at + 1), kth)
                    << kind << ", " << n << " values, k " << k << ": not partitioned";
                EXPECT_GE(*std::min_element(at, fast.end()), kth)
                    << kind << ", " << n << " values, k " << k << ": not partitioned";
                std::sort(fast.begin(), fast.end());
                std::sort(reference.begin(), reference.end());
                EXPECT_EQ(fast, reference) << kind << ", " << n << " values: not a reordering";
            }
        }
    }
}

} // namespace
