#include "radio/triangle_decimator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

std::vector<float> decimated(radio::TriangleDecimator& decimator, const std::vector<float>& x,
                             const std::vector<size_t>& pieces)
{
    std::vector<float> y;
    size_t at = 0;
    for (size_t k = 0; at < x.size(); ++k) {
        const size_t n = std::min(pieces[k % pieces.size()], x.size() - at);
        std::vector<float> out(decimator.maxOutput(n));
        const size_t made = decimator.process(x.data() + at, n, out.data());
        EXPECT_LE(made, out.size());
        y.insert(y.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(made));
        at += n;
    }
    return y;
}

// Every output is the triangular filter at its place (against a sum in double), and the same to
// the bit however the input is cut (pieces shorter than the filter, a sample at a time, long
// ones) and whether eight outputs are made at a time or four: factors with an unrolled filter
// of each shape (taps 5, 7, 11 = 4 k + 3, 31), with none (1, 2, 20).
TEST(TriangleDecimator, OutputsDoNotDependOnPiecesOrWidth)
{
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::vector<float> x(20000);
    for (float& v : x)
        v = noise(random);
    for (uint32_t factor : {1u, 2u, 3u, 4u, 6u, 16u, 20u}) {
        radio::TriangleDecimator reference(factor, false);
        const std::vector<float> expected = decimated(reference, x, {4096});
        const size_t taps = 2 * factor - 1;
        ASSERT_EQ(expected.size(), (x.size() - taps) / factor + 1) << "factor " << factor;
        for (size_t o = 0; o < expected.size(); ++o) {
            double sum = 0.0;
            for (size_t k = 0; k < taps; ++k)
                sum += static_cast<double>(std::min(k + 1, taps - k)) * x[o * factor + k];
            ASSERT_NEAR(expected[o], sum / (factor * factor), 1e-5)
                << "factor " << factor << ", " << o;
        }
        for (bool wide : {false, true}) {
            for (const std::vector<size_t>& pieces :
                 std::vector<std::vector<size_t>>{{1}, {3, 700, 5}, {4096}, {77, 1, 20000}}) {
                radio::TriangleDecimator decimator(factor, wide);
                const std::vector<float> y = decimated(decimator, x, pieces);
                ASSERT_EQ(y.size(), expected.size());
                for (size_t o = 0; o < y.size(); ++o)
                    ASSERT_EQ(std::bit_cast<uint32_t>(y[o]), std::bit_cast<uint32_t>(expected[o]))
                        << "factor " << factor << (wide ? ", wide" : "") << ", pieces of "
                        << pieces[0] << ".., output " << o;
            }
            radio::TriangleDecimator decimator(factor, wide);
            decimated(decimator, x, {1000});
            decimator.reset();
            EXPECT_EQ(decimated(decimator, x, {999}), expected)
                << "factor " << factor << " after a reset";
        }
    }
}

} // namespace
