#include "radio/gap_expander.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using radio::GapExpander;
using radio::Iq;

// Magnitudes below the knee fall with the sixth power of their ratio to it, those above pass
// unchanged, and the phase stays.
TEST(GapExpander, PushesDownOnlyBelowTheKneeAndKeepsThePhase)
{
    const GapExpander expander(0.5);
    struct Case {
        const char* name;
        double magnitude;
        double expected; // the magnitude out
    };
    const Case cases[] = {
        {"silence", 0.0, 0.0},
        {"noise at a fifth of the knee", 0.1, 0.1 * std::pow(0.2, 6.0)},
        {"half the knee", 0.25, 0.25 / 64.0},
        {"just below the knee", 0.49, 0.49 * std::pow(0.98, 6.0)},
        {"at the knee", 0.5, 0.5},
        {"a mark", 0.95, 0.95},
        {"full scale", 1.0, 1.0},
    };
    for (const Case& c : cases) {
        for (double angle : {0.0, 1.0, -2.5}) {
            Iq z{static_cast<float>(c.magnitude * std::cos(angle)),
                 static_cast<float>(c.magnitude * std::sin(angle))};
            expander.process(&z, 1);
            const std::string what = std::string(c.name) + " at " + std::to_string(angle);
            EXPECT_NEAR(std::sqrt(radio::power(z)), c.expected, 1e-6 + 1e-5 * c.expected) << what;
            EXPECT_NEAR(expander.gainAt(c.magnitude) * c.magnitude, c.expected, 1e-9) << what;
            if (c.expected > 1e-3) {
                EXPECT_NEAR(std::atan2(z.q, z.i), angle, 1e-5) << what;
            }
        }
    }
}

TEST(GapExpander, KneeZeroPassesEverything)
{
    const GapExpander expander(0.0);
    Iq z{0.01f, -0.02f};
    expander.process(&z, 1);
    EXPECT_EQ(z.i, 0.01f);
    EXPECT_EQ(z.q, -0.02f);
}

} // namespace
