#include "radio/channelizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "radio/signals.h"

namespace {

using radiotest::kTwoPi;

struct Station {
    double hz;
    double amplitude;
    bool keyed = true; // else a steady carrier
    double startSeconds = 0.0;
    double untilSeconds = 1e9;
    double wpm = 22.0;
    const char* text = "CQ DE K1ABC K ";
    double fadeDb = 0.0; // a sine fade in dB, from the amplitude down to fadeDb below it
    double fadePeriodSeconds = 2.0;
};

// A band of stations in white noise (rms per component), as I/Q or as real audio.
std::vector<radio::Iq> band(const std::vector<Station>& stations, double rateHz, double seconds,
                            bool iq, double noiseRms = 0.01, uint32_t seed = 1)
{
    const auto n = static_cast<size_t>(seconds * rateHz);
    std::vector<radio::Iq> x(n);
    for (const Station& s : stations) {
        const std::vector<float> key =
            s.keyed ? radiotest::envelope(radiotest::morseMarks(s.text, s.wpm, s.startSeconds,
                                                                std::min(seconds, s.untilSeconds)),
                                          rateHz, seconds, 0.005)
                    : std::vector<float>(n, 1.0f);
        for (size_t t = 0; t < n; ++t) {
            const double at = static_cast<double>(t) / rateHz;
            const double phase = kTwoPi * s.hz * at;
            const double fade = std::pow(
                10.0, -0.5 * s.fadeDb * (1.0 - std::cos(kTwoPi * at / s.fadePeriodSeconds)) / 20.0);
            const double a = s.amplitude * fade * key[t];
            x[t].i += static_cast<float>(a * std::cos(phase));
            if (iq)
                x[t].q += static_cast<float>(a * std::sin(phase));
        }
    }
    radiotest::Noise noise(seed);
    for (radio::Iq& v : x) {
        v.i += static_cast<float>(noiseRms * noise.next());
        if (iq)
            v.q += static_cast<float>(noiseRms * noise.next());
    }
    return x;
}

std::vector<radio::ChannelInfo> search(const std::vector<radio::Iq>& x, double rateHz, bool iq,
                                       std::vector<uint32_t>* ended = nullptr)
{
    radio::CarrierSearch s(rateHz, iq);
    for (size_t at = 0; at < x.size(); at += 4096) {
        s.process(x.data() + at, std::min<size_t>(4096, x.size() - at));
        if (ended != nullptr) {
            const auto e = s.takeEnded();
            ended->insert(ended->end(), e.begin(), e.end());
        }
    }
    return s.channels();
}

std::string list(const std::vector<radio::ChannelInfo>& channels)
{
    std::string text;
    for (const auto& c : channels)
        text += radiotest::hz(c.frequencyHz) + " ";
    return text;
}

// Keyed carriers get a channel each at their frequency; a steady carrier and the noise get
// none; a carrier closer than the closest spacing shares the stronger one's channel, and one
// 45 Hz away has its own.
TEST(CarrierSearch, FindsEachKeyedCarrierOnce)
{
    struct Case {
        const char* name;
        bool iq;
        double rateHz;
        std::vector<Station> stations;
        std::vector<double> expectedHz;
        double seconds = 8.0;
        double withinHz = 3.0;
    };
    const Case cases[] = {
        {"audio, three stations and a steady carrier",
         false,
         8000.0,
         {{600.0, 0.05}, {750.0, 0.03}, {1210.0, 0.08}, {1500.0, 0.05, false}},
         {600.0, 750.0, 1210.0}},
        {"I/Q, both sides of the dial",
         true,
         48000.0,
         {{-5000.0, 0.02}, {-4800.0, 0.02}, {7321.0, 0.01}},
         {-5000.0, -4800.0, 7321.0}},
        {"I/Q, two carriers 30 Hz apart: the stronger's channel",
         true,
         48000.0,
         {{1000.0, 0.04}, {1030.0, 0.01}},
         {1000.0}},
        {"I/Q, noise alone", true, 48000.0, {}, {}},
        // Neighbours 40 to 80 Hz apart get a channel each; a strong carrier fading deep gets
        // one (its skirts, key down only at its crests, open none).
        {"I/Q, stations 45 and 70 Hz apart",
         true,
         48000.0,
         {{2000.0, 0.03, true, 0.0, 1e9, 22.0, "CQ DE K1ABC K "},
          {2045.0, 0.02, true, 0.3, 1e9, 26.0, "CQ TEST G3R G3R "},
          {2115.0, 0.03, true, 0.7, 1e9, 18.0, "CQ DE W2XYZ K "}},
         {2000.0, 2045.0, 2115.0},
         12.0,
         8.0}, // the middle one's bins hold its neighbour's skirt: 6 Hz toward it
        {"I/Q, a strong carrier fading 15 dB",
         true,
         48000.0,
         {{-3000.0, 0.1, true, 0.5, 1e9, 25.0, "CQ CQ DE K1ABC K1ABC K ", 15.0, 2.0}},
         {-3000.0},
         20.0},
        // Its own bins are seldom a whole frame near the floor, its skirts are keyed: the
        // channel stays on the carrier, and no second one opens on a skirt.
        {"audio, a strong carrier keyed fast and dense",
         false,
         8000.0,
         {{600.0, 0.1, true, 0.5, 1e9, 30.0, "CQ CQ CQ DE WA0VFJ WA0VFJ "}},
         {600.0},
         20.0},
        {"I/Q, a strong carrier at 40 WPM",
         true,
         48000.0,
         {{3000.0, 0.05, true, 0.5, 1e9, 40.0, "CQ CQ CQ DE WA0VFJ WA0VFJ "}},
         {3000.0},
         20.0},
        // Its key clicks, 25 to 35 dB under it 100 to 300 Hz away, are keyed as it is: they are
        // not carriers of their own; a carrier 20 dB under it there is.
        {"audio, a carrier 30 dB over the noise",
         false,
         8000.0,
         {{900.0, 0.35, true, 0.5, 1e9, 22.0, "CQ CQ DE K1ABC K1ABC K "}},
         {900.0},
         20.0},
        {"audio, a carrier 20 dB under one 150 Hz away",
         false,
         8000.0,
         {{900.0, 0.35, true, 0.5, 1e9, 22.0, "CQ CQ DE K1ABC K1ABC K "},
          {1050.0, 0.035, true, 1.0, 1e9, 18.0, "CQ TEST G3R G3R "}},
         {900.0, 1050.0},
         20.0},
    };
    for (const Case& c : cases) {
        const auto channels = search(band(c.stations, c.rateHz, c.seconds, c.iq), c.rateHz, c.iq);
        ASSERT_EQ(channels.size(), c.expectedHz.size()) << c.name << ": " << list(channels);
        std::vector<double> found;
        for (const auto& ch : channels)
            found.push_back(ch.frequencyHz);
        std::sort(found.begin(), found.end());
        for (size_t i = 0; i < found.size(); ++i)
            EXPECT_NEAR(found[i], c.expectedHz[i], c.withinHz) << c.name << ": " << list(channels);
    }
}

// A biquad section (the audio cookbook's low- and high-pass).
struct Biquad {
    double b0, b1, b2, a1, a2;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    Biquad(double rateHz, double hz, double q, bool highPass)
    {
        const double w = kTwoPi * hz / rateHz;
        const double alpha = std::sin(w) / (2.0 * q);
        const double c = std::cos(w);
        const double a0 = 1.0 + alpha;
        b1 = (highPass ? -(1.0 + c) : 1.0 - c) / a0;
        b0 = b2 = (highPass ? (1.0 + c) / 2.0 : (1.0 - c) / 2.0) / a0;
        a1 = -2.0 * c / a0;
        a2 = (1.0 - alpha) / a0;
    }
    double next(double x)
    {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// A receiver's audio: white noise (and a station, if any) through an IF filter from lowHz to
// highHz (fourth-order skirts each side), an AGC (2 ms attack, 0.5 s decay on the envelope)
// that holds the filter's output near 0.1, and 16-bit samples, so the audio outside the filter is
// the filter's skirts down to the quantisation floor.
std::vector<radio::Iq> receiverAudio(double rateHz, double lowHz, double highHz, double seconds,
                                     const std::vector<Station>& stations = {}, double pumpHz = 0.0,
                                     uint32_t seed = 7)
{
    std::vector<radio::Iq> x = band(stations, rateHz, seconds, false, 0.3, seed);
    // A level that pumps (80 % deep at pumpHz), as an AGC driven by what lies outside the
    // filter makes it.
    for (size_t t = 0; pumpHz > 0.0 && t < x.size(); ++t)
        x[t].i *= static_cast<float>(
            1.0 + 0.8 * std::sin(kTwoPi * pumpHz * static_cast<double>(t) / rateHz));
    std::vector<Biquad> filter;
    for (const double q : {0.54, 1.31}) {
        filter.emplace_back(rateHz, lowHz, q, true);
        filter.emplace_back(rateHz, highHz, q, false);
    }
    // The AGC's detector: the power smoothed over 1 ms (the envelope, not the audio's cycles).
    const double detector = 1.0 - std::exp(-1.0 / (0.001 * rateHz));
    const double attack = 1.0 - std::exp(-1.0 / (0.002 * rateHz));
    const double decay = 1.0 - std::exp(-1.0 / (0.5 * rateHz));
    double power = 0.0, envelope = 0.0;
    for (radio::Iq& v : x) {
        double y = v.i;
        for (Biquad& f : filter)
            y = f.next(y);
        power += detector * (y * y - power);
        const double level = std::sqrt(2.0 * power);
        envelope += (level > envelope ? attack : decay) * (level - envelope);
        y *= 0.1 / std::max(envelope, 1e-6);
        v = {static_cast<float>(std::round(std::clamp(y, -1.0, 1.0) * 32767.0) / 32767.0), 0.0f};
    }
    return x;
}

// Receiver audio whose noise stops at the IF filter's edges, at the rates receivers give and
// with the filters they have, steady or pumping, opens no channel on the noise alone; with a
// keyed station in the filter (the AGC lifting the noise in its key-up), the station's channel
// alone.
TEST(CarrierSearch, ReceiverAudioNoiseOpensNoChannel)
{
    struct Case {
        double rateHz, lowHz, highHz;
        std::vector<Station> stations = {};
        double pumpHz = 0.0;
    };
    const Case cases[] = {
        {8000.0, 300.0, 2800.0},
        {8000.0, 400.0, 900.0},
        {8000.0, 600.0, 850.0},
        {12000.0, 300.0, 2700.0},
        {12000.0, 500.0, 2300.0},
        {12000.0, 1000.0, 1250.0},
        {48000.0, 300.0, 2800.0},
        {48000.0, 200.0, 2600.0},
        {48000.0, 700.0, 950.0},
        {8000.0, 300.0, 2800.0, {}, 1.5},
        {48000.0, 700.0, 950.0, {}, 1.5},
        {8000.0, 300.0, 2800.0, {{700.0, 0.1, true, 0.5}}},
        {48000.0, 500.0, 1000.0, {{800.0, 0.1, true, 0.5}}},
    };
    for (const Case& c : cases) {
        const auto x = receiverAudio(c.rateHz, c.lowHz, c.highHz, 25.0, c.stations, c.pumpHz);
        std::vector<uint32_t> ended;
        const auto channels = search(x, c.rateHz, false, &ended);
        const std::string name = radiotest::hz(c.rateHz) + " audio, IF filter " +
                                 radiotest::hz(c.lowHz) + " to " + radiotest::hz(c.highHz) +
                                 (c.pumpHz > 0.0 ? ", pumping" : "") +
                                 (c.stations.empty() ? "" : ", a station");
        EXPECT_TRUE(ended.empty()) << name;
        ASSERT_EQ(channels.size(), c.stations.size()) << name << ": " << list(channels);
        for (size_t i = 0; i < channels.size(); ++i)
            EXPECT_NEAR(channels[i].frequencyHz, c.stations[i].hz, 3.0) << name;
    }
}

// Nor does it open one for a moment over minutes of it: noise passes for keyed now and then
// (a few key-down frames in a bin's history), but not for long or often enough for a channel.
TEST(CarrierSearch, MinutesOfReceiverNoiseOpenNoChannel)
{
    for (const auto& [low, high] : {std::pair{700.0, 950.0}, std::pair{300.0, 2800.0}}) {
        for (uint32_t seed = 1; seed <= 4; ++seed) {
            const auto x = receiverAudio(8000.0, low, high, 60.0, {}, 1.5, seed);
            radio::CarrierSearch s(8000.0, false);
            std::string opened;
            for (size_t at = 0; at < x.size(); at += 4096) {
                s.process(x.data() + at, std::min<size_t>(4096, x.size() - at));
                for (const auto& c : s.channels())
                    if (c.openedAt + 4096 > s.position())
                        opened += radiotest::hz(c.frequencyHz) + " at " +
                                  std::to_string(c.openedAt / 8000) + " s ";
            }
            EXPECT_EQ(opened, "") << "IF filter " << low << " to " << high << ", seed " << seed;
        }
    }
}

// A channel's SNR (key-down carrier over the noise in kSnrBandHz) is right to a dB or two at
// any speed: at 40 WPM a frame holds a mark only in part.
TEST(CarrierSearch, SnrOfSlowAndFastKeying)
{
    const double rateHz = 8000.0;
    const double noiseRms = 0.01;
    for (const double snrDb : {3.0, 10.0}) {
        // A real tone's power is half its amplitude squared; the noise's spreads over rate / 2.
        const double noiseInBand =
            noiseRms * noiseRms * radio::ChannelInfo::kSnrBandHz / (rateHz / 2.0);
        const double amplitude = std::sqrt(2.0 * noiseInBand * std::pow(10.0, snrDb / 10.0));
        for (const double wpm : {15.0, 40.0}) {
            Station s{900.0, amplitude, true, 0.5, 1e9, wpm, "CQ DE K1ABC K "};
            const auto channels = search(band({s}, rateHz, 10.0, false, noiseRms), rateHz, false);
            ASSERT_EQ(channels.size(), 1u) << snrDb << " dB, " << wpm << " WPM";
            EXPECT_NEAR(channels[0].snrDb, snrDb, 2.0) << wpm << " WPM";
        }
    }
}

// A carrier that fades 15 dB is measured so, at a fade's speed of one to five seconds a period,
// and its trough's SNR with it (the channel's filter is chosen for it); a steady one fades a
// few dB at most (its frames holding a mark in part), also keyed fast.
TEST(CarrierSearch, FadeDepth)
{
    const double rateHz = 8000.0;
    const double noiseRms = 0.01;
    const double noiseInBand =
        noiseRms * noiseRms * radio::ChannelInfo::kSnrBandHz / (rateHz / 2.0);
    const double amplitude = std::sqrt(2.0 * noiseInBand * std::pow(10.0, 15.0 / 10.0));
    const struct {
        double fadeDb, periodSeconds, wpm;
        double least, most;
    } cases[] = {
        {0.0, 1.0, 18.0, 0.0, 6.0},   {0.0, 1.0, 35.0, 0.0, 6.0},   {15.0, 1.0, 22.0, 9.0, 20.0},
        {15.0, 2.5, 22.0, 9.0, 20.0}, {15.0, 5.0, 30.0, 9.0, 20.0},
    };
    for (const auto& c : cases) {
        Station s{900.0,    amplitude,      true, 0.5, 1e9, c.wpm, "CQ CQ DE K1ABC K1ABC K ",
                  c.fadeDb, c.periodSeconds};
        const auto channels = search(band({s}, rateHz, 14.0, false, noiseRms), rateHz, false);
        ASSERT_EQ(channels.size(), 1u)
            << c.fadeDb << " dB every " << c.periodSeconds << " s: " << list(channels);
        EXPECT_GE(channels[0].fadeDb, c.least) << c.fadeDb << " dB every " << c.periodSeconds;
        EXPECT_LE(channels[0].fadeDb, c.most) << c.fadeDb << " dB every " << c.periodSeconds;
        // A steady one's filter is chosen for its SNR, a faded one's for its troughs'.
        EXPECT_NEAR(channels[0].troughSnrDb,
                    channels[0].snrDb - (c.fadeDb > 0.0 ? channels[0].fadeDb : 0.0), 1e-9);
    }
}

// A channel appears within a few seconds of the carrier, with its path starting before the
// carrier was found and the carrier taken as keyed from its first mark (so the squelch lets the
// first characters through, and not the noise ahead of them), and ends once the carrier has been
// quiet for the quiet time (after its keying has left the search's history).
TEST(CarrierSearch, ChannelsAppearAndEnd)
{
    const double rateHz = 8000.0;
    const double quiet = radio::CarrierSearch::kQuietSeconds;
    const auto x = band({{900.0, 0.05, true, 2.0, 8.0}}, rateHz, 8.0 + quiet + 3.0, false);
    radio::CarrierSearch s(rateHz, false);
    uint64_t openedAt = 0, startsAt = 0, keyedFrom = 0;
    std::vector<uint32_t> ended;
    uint64_t endedAt = 0;
    for (size_t at = 0; at < x.size(); at += 400) {
        s.process(x.data() + at, std::min<size_t>(400, x.size() - at));
        if (!s.channels().empty() && openedAt == 0) {
            openedAt = s.channels()[0].openedAt;
            startsAt = s.channels()[0].startsAt;
            keyedFrom = s.channels()[0].keyedAt.front();
        }
        if (ended.empty()) {
            ended = s.takeEnded();
            endedAt = at;
        }
    }
    const double opened = static_cast<double>(openedAt) / rateHz;
    EXPECT_GT(opened, 2.0);
    EXPECT_LT(opened, 5.0);
    EXPECT_LE(static_cast<double>(startsAt) / rateHz, 2.0 + 0.3);
    const double keyed = static_cast<double>(keyedFrom) / rateHz;
    EXPECT_GT(keyed, 2.0 - 0.1) << opened;
    EXPECT_LT(keyed, 2.0 + 0.1) << opened;
    ASSERT_EQ(ended.size(), 1u);
    const double endSeconds = static_cast<double>(endedAt) / rateHz;
    EXPECT_GT(endSeconds, 8.0 + quiet - 2.5);
    EXPECT_LT(endSeconds, 8.0 + radio::CarrierSearch::kHistorySeconds + quiet + 0.5);
}

// Heard: found keyed within the first window and key down within the second, in as many frames
// as it asks for.
TEST(ChannelInfo, HeardAround)
{
    radio::ChannelInfo c{};
    c.keyedAt = {1000, 5000};
    c.downAt = {1000, 1100, 3000};
    const struct {
        uint64_t t;
        radio::ChannelInfo::Window keyed, down;
        bool heard;
    } cases[] = {
        {1050, {100, 100}, {100, 100}, true},
        {1050, {100, 100}, {100, 100, 2}, true},   // 1000 and 1100
        {3000, {2500, 100}, {100, 100}, true},     // keyed at 1000, down at 3000
        {3000, {2500, 100}, {100, 100, 2}, false}, // a lone frame
        {3000, {100, 100}, {100, 100}, false},     // not found keyed near it
        {2000, {1500, 1500}, {200, 200}, false},   // nothing key down near it
        {900, {0, 100}, {0, 200, 2}, true},        // ahead of t
        {0, {0, 0}, {0, 0}, false},
    };
    for (const auto& k : cases)
        EXPECT_EQ(c.heardAround(k.t, k.keyed, k.down), k.heard)
            << "t " << k.t << ", frames " << k.down.frames;
}

// The path puts its keyed carrier on the card's target and keeps a steady neighbour 150 Hz
// away out.
TEST(ChannelPath, CarrierOnTheTargetNeighbourOut)
{
    const double rateHz = 48000.0;
    const double seconds = 6.0;
    for (const bool iq : {true, false}) {
        const double wanted = iq ? -2000.0 : 1000.0;
        const auto x =
            band({{wanted, 0.02}, {wanted + 150.0, 0.02, false}}, rateHz, seconds, iq, 0.001);
        radio::ChannelPath path(rateHz, wanted);
        path.setCardRateHz(radiotest::kCardRateHz);
        path.setTargetHz(radiotest::kCardTargetHz);
        path.setNeighbourHz(150.0);
        path.push(x.data(), x.size());
        std::vector<uint8_t> card(path.available());
        card.resize(path.produce(card.data(), card.size()));
        ASSERT_GT(card.size(), static_cast<size_t>(5.0 * radiotest::kCardRateHz));
        // The last second, as levels around 0.
        std::vector<float> tail;
        for (size_t i = card.size() - static_cast<size_t>(radiotest::kCardRateHz); i < card.size();
             ++i)
            tail.push_back((card[i] - 128.0f) / 128.0f);
        const double onTarget = std::abs(radiotest::dftAt(
            tail.data(), tail.size(), radiotest::kCardTargetHz, radiotest::kCardRateHz));
        const double neighbour = std::abs(radiotest::dftAt(
            tail.data(), tail.size(), radiotest::kCardTargetHz + 150.0, radiotest::kCardRateHz));
        EXPECT_GT(onTarget, 0.1) << (iq ? "I/Q" : "audio");
        EXPECT_GT(20.0 * std::log10(onTarget / neighbour), 24.0) << (iq ? "I/Q" : "audio");
    }
}

} // namespace
