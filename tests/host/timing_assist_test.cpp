// The quick start of the program's timing: the thresholds read from the status panel, and the
// keys typed once per signal.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/terminal/bios_keys.h"
#include "host/timing_assist.h"

namespace {

// Text mode video memory with the status panel's timing lines written at (18, 37), (19, 37).
std::vector<uint8_t> screenWith(const std::string& markLine, const std::string& spaceLine)
{
    std::vector<uint8_t> video(4000);
    for (size_t i = 0; i < video.size(); i += 2) {
        video[i] = ' ';
        video[i + 1] = 0x07;
    }
    const auto put = [&](int row, const std::string& text) {
        for (size_t c = 0; c < text.size(); ++c)
            video[static_cast<size_t>(2 * (row * 80 + 37) + 2 * static_cast<int>(c))] =
                static_cast<uint8_t>(text[c]);
    };
    put(18, markLine);
    put(19, spaceLine);
    return video;
}

radio::ReceiverStatus heard(double wpm, bool squelched = false)
{
    radio::ReceiverStatus s{};
    s.squelched = squelched;
    s.wpm = wpm;
    return s;
}

constexpr double kCardRateHz = 1000000.0 / 22;

TEST(TimingAssist, ReadsTheThresholdsAsTheScreenShowsThem)
{
    const auto video = screenWith("(IO) Mark: 3   /8     (DF) SmoMorse: 255",
                                  "(KL) Spc : 12  /1234  (\x1B\x1A) Offset  :   2");
    const std::optional<host::TimingThresholds> t = host::readTimingThresholds(video.data());
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->mark, 8u);
    EXPECT_EQ(t->space, 1234u);
    const auto blank = screenWith("", "");
    EXPECT_FALSE(host::readTimingThresholds(blank.data()).has_value());
}

TEST(TimingAssist, TypesTheKeysOncePerSignal)
{
    // 30 WPM: a dot of 40 ms is 2.4 blocks of 750 samples, two dots 4.8, so both thresholds
    // go to 5: three i for the mark threshold of 8, two k for the space threshold of 7.
    const auto video = screenWith("(IO) Mark: 0   /8     (DF) SmoMorse: 255",
                                  "(KL) Spc : 0   /7     (\x1B\x1A) Offset  :   2");
    host::TimingAssist assist;
    EXPECT_TRUE(assist.keys(video.data(), heard(0.0), kCardRateHz).empty()) << "no speed yet";
    EXPECT_TRUE(assist.keys(video.data(), heard(30.0, true), kCardRateHz).empty()) << "squelched";
    const uint16_t i = host::biosCodeForCharacter('i');
    const uint16_t k = host::biosCodeForCharacter('k');
    EXPECT_EQ(assist.keys(video.data(), heard(30.0), kCardRateHz),
              (std::vector<uint16_t>{i, i, i, k, k}));
    EXPECT_TRUE(assist.done());
    EXPECT_TRUE(assist.keys(video.data(), heard(30.0), kCardRateHz).empty()) << "once";
    // The signal goes, another comes: helped afresh. At 20 WPM two dots are 7.3 blocks, near
    // both thresholds already: nothing to type.
    EXPECT_TRUE(assist.keys(video.data(), heard(30.0, true), kCardRateHz).empty());
    EXPECT_TRUE(assist.keys(video.data(), heard(20.0), kCardRateHz).empty());
    // At 12 WPM two dots are 12.1 blocks: o and l, four and five times.
    host::TimingAssist slow;
    const uint16_t o = host::biosCodeForCharacter('o');
    const uint16_t l = host::biosCodeForCharacter('l');
    EXPECT_EQ(slow.keys(video.data(), heard(12.0), kCardRateHz),
              (std::vector<uint16_t>{o, o, o, o, l, l, l, l, l}));
}

} // namespace
