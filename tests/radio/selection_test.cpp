#include "radio/selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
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

// From a guessed span: the same value as from all, whether the span holds the k-th or it lies
// below or above (few values in the part, counted; many, partitioned), the span is empty or
// the values too many to part; with ties across its edges.
TEST(Selection, FromAGuessGivesTheSameValue)
{
    std::mt19937 random(11);
    std::exponential_distribution<float> power(1.0f);
    std::uniform_int_distribution<int> few(0, 5);
    const std::pair<float, float> spans[] = {{0.5f, 0.9f}, {0.0f, 10.0f}, {2.0f, 3.0f},
                                             {0.0f, 0.1f}, {1.0f, 1.0f},  {0.6f, 0.8f}};
    for (size_t n : {1u, 17u, 90u, 129u, 300u}) {
        for (bool ties : {false, true}) {
            std::vector<float> values(n);
            for (float& v : values)
                v = ties ? static_cast<float>(few(random)) * 0.5f : power(random);
            for (const auto& [low, high] : spans) {
                for (size_t k = 0; k < n; ++k) {
                    std::vector<float> reference = values;
                    std::nth_element(reference.begin(), reference.begin() + static_cast<long>(k),
                                     reference.end());
                    std::vector<float> a = values;
                    EXPECT_EQ(radio::selectSmallestNear(a.data(), n, k, low, high), reference[k])
                        << n << " values" << (ties ? " with ties" : "") << ", span " << low << ".."
                        << high << ", k " << k;
                }
            }
        }
    }
}

} // namespace
