/*
 * Runs a made-up span of IQ samples through SpanAudio and checks the audio's length, level and
 * tuning. FakeSdr holds a single tone and hands it out in pieces until it runs dry, and the test
 * reads audio until a piece comes back short. This is done with automatic tuning off and on.
 */
#include "station/span_audio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr double kRateHz = 48000.0;

// An SDR's span held in memory, that says it dropped some samples.
class FakeSdr final : public station::IqSource {
public:
    FakeSdr(double seconds, double toneHz, uint64_t dropped) : dropped_(dropped)
    {
        samples_.resize(static_cast<size_t>(seconds * kRateHz));
        for (size_t t = 0; t < samples_.size(); ++t) {
            const double phase = 2.0 * 3.14159265358979 * toneHz * static_cast<double>(t) / kRateHz;
            // Cosine and sine as the two parts put the tone at +toneHz only; a real signal would
            // appear at -toneHz as well.
            samples_[t] = {static_cast<float>(0.1 * std::cos(phase)),
                           static_cast<float>(0.1 * std::sin(phase))};
        }
    }
    double rateHz() const override { return kRateHz; }
    size_t read(radio::Iq* out, size_t count) override
    {
        // Limited to what is left, so the last read is short and later ones return 0.
        const size_t n = std::min(count, samples_.size() - at_);
        std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(at_), n, out);
        at_ += n;
        return n;
    }
    uint64_t dropped() const override { return dropped_; }

private:
    std::vector<radio::Iq> samples_;
    size_t at_ = 0;
    uint64_t dropped_;
};

// Every second of the span comes out as audio, what the search's delay holds too once the input
// ends, and the source's dropped samples are passed on.
TEST(SpanAudio, GivesTheWholeSpanAsAudioAndTheSourcesDrops)
{
    for (const bool automatic : {false, true}) {
        station::SpanAudio audio(std::make_unique<FakeSdr>(6.0, 3000.0, 42), automatic, 3000.0,
                                 false);
        EXPECT_EQ(audio.dropped(), 42u);
        std::vector<float> all, piece(5000);
        // Starting with a full piece lets the loop run the first time.
        for (size_t got = piece.size(); got == piece.size();) {
            got = audio.read(piece.data(), piece.size());
            all.insert(all.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got));
        }
        // Six seconds at the audio's own rate, give or take two samples.
        EXPECT_NEAR(static_cast<double>(all.size()), 6.0 * audio.rateHz(), 2.0)
            << (automatic ? "automatic" : "offset given");
        if (!automatic) {
            EXPECT_DOUBLE_EQ(audio.spanOffsetHz(radio::SpanTuner::kCarrierAudioHz), 3000.0);
            double peak = 0.0;
            // Only the second half is measured, which leaves out the start of the audio.
            for (size_t k = all.size() / 2; k < all.size(); ++k)
                peak = std::max(peak, static_cast<double>(std::fabs(all[k])));
            EXPECT_NEAR(peak, 0.1, 0.005) << "the carrier at its level";
        }
    }
}

} // namespace
