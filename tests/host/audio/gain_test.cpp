// The input gain: parsing --gain, a fixed gain in decibels, and the automatic level control that
// holds the RMS near -9 dBFS without following the keying.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "audio_test_support.h"
#include "host/audio/cw_generator.h"
#include "host/audio/gain.h"
#include "host/audio/input_error.h"
#include "host/audio/resampler.h"

namespace {

TEST(Gain, ParsesDecibelsAutoOrNothingAndRefusesTheRest)
{
    struct Case {
        const char* text;
        host::GainMode mode;
        double decibels;
    };
    const Case good[] = {
        {"", host::GainMode::Fixed, 0.0},         {"6", host::GainMode::Fixed, 6.0},
        {"-3.5", host::GainMode::Fixed, -3.5},    {"60", host::GainMode::Fixed, 60.0},
        {"auto", host::GainMode::Automatic, 0.0},
    };
    for (const Case& c : good) {
        const host::GainSetting setting = host::parseGain(c.text);
        EXPECT_EQ(setting.mode, c.mode) << c.text;
        EXPECT_EQ(setting.decibels, c.decibels) << c.text;
    }
    for (const char* text : {"loud", "6dB", "61", "-61", "nan", "inf", "Auto"}) {
        try {
            host::parseGain(text);
            ADD_FAILURE() << text << " was taken";
        } catch (const host::InputError& e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string("bad --gain '") + text +
                          "': give decibels from -60 to 60 (such as 6 or -3.5) or auto");
        }
    }
}

// Samples through a card feed at 45454 Hz (passed through) with a gain.
std::vector<uint8_t> throughFeed(std::vector<float> samples, const std::string& gain)
{
    host::CardFeed feed(std::make_unique<audiotest::MemoryAudio>(std::move(samples), 45454.0),
                        host::parseGain(gain));
    feed.setCardRate(22);
    std::vector<uint8_t> out(1 << 22);
    out.resize(feed.read(out.data(), out.size()));
    return out;
}

TEST(Gain, FixedGainScalesBeforeTheConversion)
{
    // 20 * log10(2) dB doubles: 0.25 becomes 0.5 (192), -0.375 becomes -0.75 (32), and 0.75
    // is clamped at full scale; -20 dB divides by ten.
    EXPECT_EQ(throughFeed({0.25f, -0.375f, 0.75f, 0.0f}, "6.020599913"),
              (std::vector<uint8_t>{192, 32, 255, 128}));
    EXPECT_EQ(throughFeed({0.5f, -1.0f}, "-20"), (std::vector<uint8_t>{134, 115}));
}

double rmsDb(const std::vector<uint8_t>& samples, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t n = from; n < to; ++n)
        sum += (samples[n] - 128.0) * (samples[n] - 128.0) / (128.0 * 128.0);
    return 10.0 * std::log10(sum / static_cast<double>(to - from));
}

TEST(Gain, AutomaticGainHoldsTheLevelNearMinus9Dbfs)
{
    // Steady tones 30 dB below and 3 dB above the target, and keyed CW at about -20 dBFS.
    host::CwSignal keyed;
    keyed.text = "PARIS PARIS PARIS PARIS PARIS PARIS PARIS PARIS PARIS PARIS PARIS PARIS";
    keyed.wpm = 20.0;
    keyed.amplitude = 0.1;
    keyed.rateHz = 45454.0;
    const std::vector<float> cw = host::generateCw(keyed); // about 36 s
    std::vector<float> quiet(20 * 45454);                  // 20 s
    std::vector<float> loud(quiet.size());
    for (size_t n = 0; n < quiet.size(); ++n) {
        const double s =
            std::sin(2.0 * 3.141592653589793 * 789.0 * static_cast<double>(n) / 45454.0);
        quiet[n] = static_cast<float>(0.0448 * s); // RMS -30 dBFS
        loud[n] = static_cast<float>(0.7 * s);     // RMS -6 dBFS
    }
    const size_t second = 45454;
    for (const auto& [name, samples] :
         {std::pair{"quiet tone", quiet}, std::pair{"loud tone", loud}, std::pair{"keyed", cw}}) {
        const std::vector<uint8_t> out = throughFeed(samples, "auto");
        ASSERT_EQ(out.size(), samples.size()) << name;
        // After the first few seconds, over any 10 s.
        EXPECT_NEAR(rmsDb(out, 5 * second, 15 * second), host::kAutoGainTargetDb, 1.0) << name;
    }
    // Keyed: the level of the marks stays put from character to character (it would swing
    // with the keying if the control followed it). Peaks of each mark, compared.
    host::CardFeed feed(std::make_unique<audiotest::MemoryAudio>(cw, 45454.0),
                        host::parseGain("auto"));
    feed.setCardRate(22);
    std::vector<uint8_t> out(cw.size());
    out.resize(feed.read(out.data(), out.size()));
    const host::CwGenerator generator(keyed);
    double lowest = 255.0;
    double highest = 0.0;
    for (const auto& mark : generator.marks()) {
        if (mark.startSeconds < 10.0)
            continue;
        int peak = 0;
        for (auto n = static_cast<size_t>(mark.startSeconds * 45454.0);
             n < static_cast<size_t>(mark.endSeconds * 45454.0); ++n)
            peak = std::max(peak, std::abs(out[n] - 128));
        lowest = std::min(lowest, double(peak));
        highest = std::max(highest, double(peak));
    }
    EXPECT_LT(20.0 * std::log10(highest / lowest), 1.5);
}

TEST(Gain, AutomaticGainLeavesSilenceSilentAndStopsAtForty)
{
    EXPECT_EQ(throughFeed(std::vector<float>(45454, 0.0f), "auto"),
              std::vector<uint8_t>(45454, 128));
    // A faint level 1e-4 can be raised 40 dB at most: to 0.01, 1.28 levels.
    const std::vector<uint8_t> out = throughFeed(std::vector<float>(45454 * 5, 1e-4f), "auto");
    EXPECT_EQ(out.back(), 129);
}

} // namespace
