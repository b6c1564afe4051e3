#include "radio/span_tuner.h"

#include <algorithm>
#include <cmath>

namespace radio {

namespace {
constexpr double kPi = 3.14159265358979323846;
// The one-sided filter, at the audio's rate: the complex band within +-kPassHz of the carrier's
// pitch kept (ripple well under 0.1 dB), beyond +-kStopHz pushed down by kStopDb. Turned up to
// that pitch, it keeps audio from 500 to 3000 Hz, with skirts to 100 and 3400 Hz: all the
// receiver's search looks at, and nothing of a mirror image.
constexpr double kPassHz = 1250.0;
constexpr double kStopHz = 1650.0;
constexpr double kStopDb = 70.0;
// Span samples searched at once: the search's choice is made between pieces.
constexpr size_t kSearchPiece = 4096;
} // namespace

SpanTuner::SpanTuner(double spanRateHz, bool automatic, double offsetHz, double firstLookSeconds)
    : spanRateHz_(spanRateHz),
      lead_(automatic ? static_cast<size_t>(kLeadSeconds * spanRateHz) : 0),
      firstLook_(std::max(lead_, static_cast<size_t>(std::max(0.0, firstLookSeconds) * spanRateHz *
                                                     (automatic ? 1.0 : 0.0)))),
      offsetHz_(automatic ? 0.0 : offsetHz), decimator_(spanRateHz, kAudioRateHz)
{
    if (automatic)
        search_ = std::make_unique<CarrierSearch>(spanRateHz, true);
    const double rate = decimator_.outputRateHz();
    size_t length = kaiserLength(kStopDb, (kStopHz - kPassHz) / rate);
    length |= 1; // odd: a whole sample of delay
    const std::vector<double> h = lowPass(length, (kPassHz + kStopHz) / 2.0 / rate, kStopDb, 1.0);
    taps_.assign(h.begin(), h.end());
    history_.assign(taps_.size() - 1, Iq{});
    up_.setRunRadians(-2.0 * kPi * kCarrierAudioHz / rate); // its step is e^(-j radians)
    shifted_.resize(kSearchPiece);
    narrow_.resize(decimator_.maxOutput(kSearchPiece));
    setPathOffset(offsetHz_);
}

size_t SpanTuner::maxAudio(size_t count) const
{
    return decimator_.maxOutput(count + delayed());
}

void SpanTuner::setPathOffset(double offsetHz)
{
    pathOffsetHz_ = offsetHz;
    // The offset moved to 0 Hz, where the one-sided filter's band is centred before it is
    // turned up to kCarrierAudioHz.
    const double mixHz = -offsetHz;
    shift_.setRunRadians(-2.0 * kPi * mixHz / spanRateHz_);
}

void SpanTuner::choose()
{
    (void)search_->takeEnded();
    const uint64_t now = search_->position();
    const auto ago = [now](uint64_t at) { return static_cast<double>(now - std::min(now, at)); };
    const double recent = kRecentSeconds * spanRateHz_;
    const ChannelInfo* held = nullptr;
    const ChannelInfo* best = nullptr;
    for (const ChannelInfo& c : search_->channels()) {
        if (c.id == heldId_)
            held = &c;
        if (ago(c.lastKeyedAt) <= recent && (best == nullptr || c.snrDb > best->snrDb))
            best = &c;
    }
    if (best == nullptr || best == held)
        return;
    const bool gone = held == nullptr || ago(held->lastKeyedAt) > kGoneSeconds * spanRateHz_;
    const bool outdone = held != nullptr && ago(takenAt_) <= kOutdoneSeconds * spanRateHz_ &&
                         best->snrDb >= held->snrDb + kStrongerDb;
    if (!gone && !outdone)
        return;
    heldId_ = best->id;
    takenAt_ = now;
    offsetHz_ = best->frequencyHz;
}

size_t SpanTuner::process(const Iq* in, size_t count, float* out)
{
    out_ = out;
    written_ = 0;
    if (!search_) {
        runPath(in, count);
        return written_;
    }
    for (size_t done = 0; done < count;) {
        const size_t n = std::min(kSearchPiece, count - done);
        search_->process(in + done, n);
        choose();
        held_.insert(held_.end(), in + done, in + done + n);
        done += n;
        const size_t wait = heldId_ == 0 ? firstLook_ : lead_;
        if (delayed() > wait) {
            if (offsetHz_ != pathOffsetHz_)
                setPathOffset(offsetHz_);
            const size_t pass = delayed() - wait;
            runPath(held_.data() + heldAt_, pass);
            heldAt_ += pass;
        }
        // Moved down once as much is dead as is held: a move a sample, on average.
        if (heldAt_ >= std::max(delayed(), kSearchPiece)) {
            held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(heldAt_));
            heldAt_ = 0;
        }
    }
    return written_;
}

size_t SpanTuner::finish(float* out)
{
    out_ = out;
    written_ = 0;
    if (offsetHz_ != pathOffsetHz_)
        setPathOffset(offsetHz_);
    runPath(held_.data() + heldAt_, delayed());
    held_.clear();
    heldAt_ = 0;
    return written_;
}

void SpanTuner::runPath(const Iq* in, size_t count)
{
    const size_t taps = taps_.size();
    const bool quiet = search_ && heldId_ == 0;
    while (count > 0) {
        const size_t n = std::min(count, kSearchPiece);
        for (size_t k = 0; k < n; ++k) {
            shifted_[k] = in[k] * Iq{static_cast<float>(shift_.i), static_cast<float>(shift_.q)};
            shift_.advance();
        }
        const size_t narrow = decimator_.process(shifted_.data(), n, narrow_.data());
        history_.insert(history_.end(), narrow_.begin(),
                        narrow_.begin() + static_cast<std::ptrdiff_t>(narrow));
        for (size_t o = 0; o < narrow; ++o) {
            const Iq* x = history_.data() + o;
            float i = 0.0f, q = 0.0f;
            for (size_t t = 0; t < taps; ++t) {
                i += taps_[t] * x[t].i;
                q += taps_[t] * x[t].q;
            }
            // The real part of (i + j q) e^(j w n): the band turned up to the carrier's pitch.
            const auto y = static_cast<float>(i * up_.i - q * up_.q);
            up_.advance();
            // Before the search has taken a carrier the audio is silent: the span around the dial
            // is no better a guess than any other, and a line there (an 8-bit SDR's centre) that
            // went at the first take would be heard as a mark.
            out_[written_++] = quiet ? 0.0f : y;
        }
        history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(narrow));
        in += n;
        count -= n;
    }
}

} // namespace radio
