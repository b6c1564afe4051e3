// The tone finder's transform against the defining sum, over random frames of every length it
// uses and the smallest.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "radio/real_fft.h"

namespace {

TEST(RealFft, AgreesWithTheDefiningSum)
{
    std::mt19937 engine(7);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    for (const size_t n : {size_t{4}, size_t{8}, size_t{256}, size_t{512}, size_t{1024}}) {
        radio::RealFft fft(n);
        std::vector<float> x(n);
        for (float& v : x)
            v = uniform(engine);
        std::vector<float> re(n / 2 + 1);
        std::vector<float> im(n / 2 + 1);
        fft.forward(x.data(), re.data(), im.data());
        for (size_t k = 0; k <= n / 2; ++k) {
            double sumRe = 0.0;
            double sumIm = 0.0;
            for (size_t t = 0; t < n; ++t) {
                const double a =
                    2.0 * std::numbers::pi * static_cast<double>(k * t) / static_cast<double>(n);
                sumRe += x[t] * std::cos(a);
                sumIm -= x[t] * std::sin(a);
            }
            // Float rounding grows with log n; the sums themselves are about sqrt(n / 3).
            EXPECT_NEAR(re[k], sumRe, 2e-5 * static_cast<double>(n)) << "n " << n << ", bin " << k;
            EXPECT_NEAR(im[k], sumIm, 2e-5 * static_cast<double>(n)) << "n " << n << ", bin " << k;
        }
    }
}

} // namespace
