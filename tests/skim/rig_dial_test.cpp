// rigctld's replies, the sideband of a mode, the RF frequency of a tone, and the dial as it was
// when a stretch of the input came in.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "skim/rig_dial.h"

namespace {

using skim::Dial;
using skim::Sideband;

TEST(RigDial, RepliesAsATable)
{
    const struct {
        const char* line;
        std::optional<double> hz;
        std::optional<int> error;
    } cases[] = {
        {"14025000", 14025000.0, std::nullopt},
        {"14025000\r", 14025000.0, std::nullopt}, // a CR before the newline
        {"7010000.5", 7010000.5, std::nullopt},
        {"145000000", 145000000.0, std::nullopt},
        {"RPRT -11", std::nullopt, -11},
        {"RPRT 0", std::nullopt, 0},
        {"0", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"CW", std::nullopt, std::nullopt},
        {"inf", std::nullopt, std::nullopt},
        {"1e7", std::nullopt, std::nullopt},
        {"-14025000", std::nullopt, std::nullopt},
        {"14.025.000", std::nullopt, std::nullopt},
        {"RPRT x", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(skim::parseFrequencyReply(c.line), c.hz) << c.line;
        EXPECT_EQ(skim::parseErrorReply(c.line), c.error) << c.line;
    }
}

TEST(RigDial, SidebandAndRfFrequencyAsATable)
{
    const struct {
        const char* mode;
        std::optional<Sideband> sideband;
    } modes[] = {
        {"CW", Sideband::Upper},   {"USB", Sideband::Upper}, {"PKTUSB", Sideband::Upper},
        {"CWR", Sideband::Lower},  {"LSB", Sideband::Lower}, {"PKTLSB", Sideband::Lower},
        {"AM", std::nullopt},      {"FM", std::nullopt},     {"cw", std::nullopt},
        {"CW\r", Sideband::Upper}, {"", std::nullopt},
    };
    for (const auto& m : modes)
        EXPECT_EQ(skim::sidebandOfMode(m.mode), m.sideband) << m.mode;

    const struct {
        Dial dial;
        double offsetHz;
        bool iq;
        double rfHz;
    } rf[] = {
        {{14020000.0, Sideband::Upper}, 600.0, false, 14020600.0},
        {{7010000.0, Sideband::Lower}, 600.0, false, 7009400.0},
        // I/Q carries its own sign, whatever the mode says.
        {{14020000.0, Sideband::Lower}, -3000.0, true, 14017000.0},
        {{14020000.0, Sideband::Upper}, 2500.0, true, 14022500.0},
    };
    for (const auto& r : rf)
        EXPECT_EQ(skim::rfHz(r.dial, r.offsetHz, r.iq), r.rfHz) << r.dial.hz << " " << r.offsetHz;
}

TEST(RigDial, TheDialWhenTheInputCameIn)
{
    skim::DialTrack track;
    EXPECT_FALSE(track.at(0).has_value()); // nothing noted: no dial
    track.note(0, std::nullopt);
    track.note(1600, Dial{14020000.0, Sideband::Upper});
    track.note(3200, Dial{14020000.0, Sideband::Upper}); // the same: no change
    track.note(4800, Dial{7010000.0, Sideband::Lower});
    const struct {
        uint64_t at;
        std::optional<double> hz;
    } cases[] = {
        {0, std::nullopt},  {1599, std::nullopt}, {1600, 14020000.0},
        {4799, 14020000.0}, {4800, 7010000.0},    {1000000, 7010000.0},
    };
    for (const auto& c : cases) {
        const std::optional<Dial> d = track.at(c.at);
        EXPECT_EQ(d ? std::optional<double>(d->hz) : std::nullopt, c.hz) << c.at;
    }
    EXPECT_EQ(track.latest()->sideband, Sideband::Lower);

    // Changes older than what is kept are forgotten; the one in force then is still known.
    const uint64_t later = 4800 + skim::DialTrack::kKeptSamples + 1600;
    track.note(later, Dial{3510000.0, Sideband::Lower});
    EXPECT_EQ(track.at(4800)->hz, 7010000.0);
    EXPECT_EQ(track.at(0)->hz, 7010000.0); // the earliest kept
    EXPECT_EQ(track.at(later)->hz, 3510000.0);
}

} // namespace
