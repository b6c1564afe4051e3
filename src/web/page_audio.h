#pragma once
// Audio from the page: the samples of a decoded file, or of the microphone as the page's audio
// worklet hands them over, at the rate the page gives. The page holds them; a read takes them
// from it (through pullSamples, a function of the page's own). A live read that finds too few
// suspends the program (Asyncify) until the page has more, or until it says the input has
// ended: the page's event loop runs meanwhile.

#include <cstddef>
#include <cstdint>

#include "station/audio_source.h"

namespace web {

class PageAudio final : public station::AudioSource {
public:
    PageAudio(double rateHz, bool live) : rateHz_(rateHz), live_(live) {}

    double rateHz() const override { return rateHz_; }
    size_t read(float* samples, size_t count) override;
    size_t availableNow() const override { return live_ ? 0 : SIZE_MAX; }

    // No sample follows those the page holds now.
    void end() { ended_ = true; }
    uint64_t samplesRead() const { return samplesRead_; }

    // How long a live read sleeps before it asks the page again.
    static constexpr int kPollMs = 4;

private:
    double rateHz_;
    bool live_;
    bool ended_ = false;
    uint64_t samplesRead_ = 0;
};

} // namespace web
