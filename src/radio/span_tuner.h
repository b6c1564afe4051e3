#pragma once
// The single-channel receiver's way into a span of I/Q (48 to 192 kHz around the dial): the part
// of the span around one carrier brought down to real audio, which the receiver then reads as it
// reads a rig's:
//
//   span ─▶ carrier search over the whole span (the skimmer's CarrierSearch) ─▶ the offset
//        └▶ delay (kLeadSeconds) ─▶ shift by the offset ─▶ decimation to kAudioRateHz
//           ─▶ a one-sided filter and the real part ─▶ audio
//
// In the audio the carrier stands at kCarrierAudioHz and an audio frequency a is the span's
// offset a - kCarrierAudioHz + offsetHz(): the receiver's own search (200 to 3000 Hz) looks
// over the carrier's neighbours within 1.25 kHz on either side, and the operator's jumps move
// among them. The one-sided filter keeps the audio from 500 to 3000 Hz whole (its skirts reach
// to 100 and 3400 Hz) and nothing of the complex band's mirror image, so that nothing folds
// onto the audio when its real part is taken, and no station beyond the search is heard.
//
// With automatic tuning the strongest keyed carrier of the span is taken and held until it has
// not keyed for kGoneSeconds; within kOutdoneSeconds of a take, one kStrongerDb stronger takes
// its place, as the tone finder does in audio. The audio runs kLeadSeconds behind the search,
// which needs a carrier's first characters to find it, so that they are heard where the carrier
// is moved to. Until the first take the audio is silent. With an offset given there is no search
// and no delay.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "radio/channelizer.h"
#include "radio/decimator.h"
#include "radio/iq.h"
#include "radio/run_phase.h"

namespace radio {

class SpanTuner {
public:
    // automatic: search the span; else hold offsetHz (from the dial). firstLookSeconds: how long
    // the audio may wait for the search's first take (at least kLeadSeconds): a recording can
    // wait for it (kRecordingLookSeconds), so that the span it is heard in is the carrier's from
    // the start; live input cannot (kLeadSeconds).
    SpanTuner(double spanRateHz, bool automatic, double offsetHz = 0.0,
              double firstLookSeconds = kLeadSeconds);

    double audioRateHz() const { return decimator_.outputRateHz(); }
    // Audio samples for count more span samples: at most this many.
    size_t maxAudio(size_t count) const;
    // Takes every span sample; writes the audio they complete and returns its count.
    size_t process(const Iq* in, size_t count, float* out);
    // The span has ended: what the delay holds comes out (room for maxAudio(delayed())).
    size_t finish(float* out);
    size_t delayed() const { return held_.size() - heldAt_; }

    // The span's offset (Hz from the dial) that the audio last given holds at kCarrierAudioHz,
    // and that of an audio frequency.
    double offsetHz() const { return pathOffsetHz_; }
    double spanOffsetHz(double audioHz) const { return audioHz - kCarrierAudioHz + pathOffsetHz_; }
    // The offset the search holds now (ahead of the audio by kLeadSeconds).
    double heldOffsetHz() const { return offsetHz_; }

    static constexpr double kAudioRateHz = 12000.0;
    static constexpr double kCarrierAudioHz = 1750.0;
    static constexpr double kLeadSeconds = CarrierSearch::kLeadSeconds;
    static constexpr double kRecordingLookSeconds = 10.0;
    static constexpr double kGoneSeconds = 4.0;
    static constexpr double kOutdoneSeconds = 1.0;
    static constexpr double kStrongerDb = 6.0;
    // A carrier found keyed within this long is one to take.
    static constexpr double kRecentSeconds = 1.0;

private:
    void choose();
    void runPath(const Iq* in, size_t count);
    void setPathOffset(double offsetHz);

    double spanRateHz_;
    std::unique_ptr<CarrierSearch> search_; // none with an offset given
    size_t lead_;
    size_t firstLook_;
    double offsetHz_;
    uint32_t heldId_ = 0;
    uint64_t takenAt_ = 0;
    // The delay: span samples held_[heldAt_, end) not yet through the path.
    std::vector<Iq> held_;
    size_t heldAt_ = 0;
    double pathOffsetHz_ = 0.0;
    // The shift: e^(j turn n), a run being one span sample.
    RunPhase shift_;
    Decimator decimator_;
    std::vector<Iq> shifted_, narrow_;
    std::vector<float> taps_; // the one-sided filter's low-pass, real
    std::vector<Iq> history_; // its last taps_.size() - 1 inputs, then the new ones
    // The turn up to kCarrierAudioHz, a run being one audio sample.
    RunPhase up_;
    float* out_ = nullptr; // where runPath writes
    size_t written_ = 0;
};

} // namespace radio
