// Whole numbers as printf's "%.0f" and "%+.0f" give them.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "station/whole_number.h"

namespace {

// Gives the reference text from the C library itself, so wholeNumber is held to the platform's own
// rounding and its spelling of infinities and NaNs.
std::string printed(double value, bool plusSign)
{
    // DBL_MAX takes 309 digits; with a sign and the terminating null that is 311 bytes, so nothing
    // is cut.
    char text[400];
    std::snprintf(text, sizeof text, plusSign ? "%+.0f" : "%.0f", value);
    return text;
}

// Checks both sign forms of one value. EXPECT rather than ASSERT lets the remaining values run
// after a mismatch.
void expectPrintfsText(double value)
{
    EXPECT_EQ(station::wholeNumber(value), printed(value, false)) << value;
    EXPECT_EQ(station::wholeNumber(value, true), printed(value, true)) << value;
}

TEST(WholeNumber, IsPrintfsText)
{
    // Fixed texts that don't go through printed: -0.4 rounds to zero yet keeps its minus, and the
    // tie 2.5 goes to the even 2.
    EXPECT_EQ(station::wholeNumber(-0.4), "-0");
    EXPECT_EQ(station::wholeNumber(2.5, true), "+2");
    // Zeros and halves (to even), the last double below a half, the edges of 2^53, 2^63 and
    // 2^64, the largest double, infinities and NaNs of both signs.
    for (const double value : {0.0,
                               -0.0,
                               0.5,
                               1.5,
                               2.5,
                               -0.5,
                               -1.5,
                               -0.3,
                               0.49999999999999994,
                               699.5,
                               700.5,
                               -59.5,
                               4503599627370495.5,
                               9007199254740993.0,
                               9223372036854775807.0,
                               9223372036854775808.0,
                               18446744073709549568.0,
                               18446744073709551616.0,
                               1e22,
                               1e23,
                               1e300,
                               DBL_MAX,
                               -DBL_MAX,
                               DBL_MIN,
                               std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(),
                               std::nan(""),
                               -std::nan("")})
        expectPrintfsText(value);
    // Values of every magnitude and sign.
    std::mt19937_64 random(7);
    for (int i = 0; i < 20000; ++i) {
        uint64_t bits = random();
        double value = 0.0;
        // Odd rounds keep this raw bit pattern, so subnormals, huge values, infinities and NaNs
        // can all turn up.
        std::memcpy(&value, &bits, sizeof value);
        // The top 53 bits fit a double exactly and scale to [0, 1), then by 2^(i % 40). Round 42
        // gives a value in [0, 4), round 44 one in (-16, 0].
        if (i % 2 == 0) // mostly the magnitudes of the receiver's figures
            value = std::ldexp(static_cast<double>(bits >> 11), -53) * std::ldexp(1.0, i % 40) *
                    (i % 4 == 0 ? -1.0 : 1.0);
        expectPrintfsText(value);
    }
}

} // namespace
