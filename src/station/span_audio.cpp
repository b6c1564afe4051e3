/*
 * Turns blocks of I/Q into real audio and hands it out in whatever amounts read() is asked for.
 * Each block goes through the tuner into audio_, which is refilled only once audioAt_ has reached
 * its end, so leftovers serve the next call. The first short block ends the input, and the tuner
 * is then finished.
 */
#include "station/span_audio.h"

#include <algorithm>
#include <cmath>

namespace station {

namespace {
constexpr size_t kLargestSpanRead = 65536;
} // namespace

SpanAudio::SpanAudio(std::unique_ptr<IqSource> source, bool automatic, double offsetHz, bool live)
    : source_(std::move(source)),
      tuner_(source_->rateHz(), automatic, offsetHz,
             live ? radio::SpanTuner::kLeadSeconds : radio::SpanTuner::kRecordingLookSeconds),
      offsetHz_(tuner_.offsetHz())
{
}

size_t SpanAudio::read(float* samples, size_t count)
{
    size_t done = 0;
    while (done < count) {
        if (audioAt_ < audio_.size()) {
            const size_t n = std::min(count - done, audio_.size() - audioAt_);
            std::copy_n(audio_.begin() + static_cast<std::ptrdiff_t>(audioAt_), n, samples + done);
            audioAt_ += n;
            done += n;
            continue;
        }
        if (ended_)
            break;
        // No more of the span than this read needs, so that live input is not held back.
        const auto needed = static_cast<size_t>(
            std::ceil(static_cast<double>(count - done) * source_->rateHz() / rateHz()));
        // A block may yield less audio than hoped, or none; the loop then reads another.
        const size_t wanted = std::min(kLargestSpanRead, needed + 1);
        span_.resize(wanted);
        const size_t got = source_->read(span_.data(), wanted);
        audio_.resize(tuner_.maxAudio(got));
        audioAt_ = 0;
        size_t made = tuner_.process(span_.data(), got, audio_.data());
        if (got < wanted) {
            ended_ = true;
            // finish() writes behind the samples already made, so the buffer is enlarged first;
            // resize() keeps its contents.
            audio_.resize(made + tuner_.maxAudio(0));
            made += tuner_.finish(audio_.data() + made);
        }
        audio_.resize(made);
        offsetHz_ = tuner_.offsetHz();
    }
    return done;
}

} // namespace station
