#pragma once
// Helpers of the audio tests: a scratch folder removed with everything in it at the end of the
// test, files written straight through libsndfile, and audio held in memory.

#include <sndfile.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "station/audio_source.h"
#include "support/scratch_dir.h"

namespace audiotest {

class ScratchFolder : public testsupport::ScratchDir {
public:
    ScratchFolder() : testsupport::ScratchDir("audio") {}
};

// Writes interleaved frames straight through libsndfile, with no conversion of ours.
template <typename Sample>
void writeFrames(const std::string& path, int format, int rateHz, int channels,
                 const std::vector<Sample>& frames)
{
    SF_INFO info{};
    info.samplerate = rateHz;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr)
        throw std::runtime_error(sf_strerror(nullptr));
    const auto count = static_cast<sf_count_t>(frames.size() / static_cast<size_t>(channels));
    sf_count_t written = 0;
    if constexpr (std::is_same_v<Sample, short>)
        written = sf_writef_short(file, frames.data(), count);
    else
        written = sf_writef_float(file, frames.data(), count);
    sf_close(file);
    if (written != count)
        throw std::runtime_error("short write");
}

// Samples held in memory at a given rate, delivered once; as a file would (all of them at
// hand), or as a live source that holds none before a read waits for them.
class MemoryAudio final : public station::AudioSource {
public:
    MemoryAudio(std::vector<float> samples, double rateHz, bool live = false)
        : samples_(std::move(samples)), rateHz_(rateHz), live_(live)
    {
    }
    double rateHz() const override { return rateHz_; }
    size_t availableNow() const override { return live_ ? 0 : samples_.size() - position_; }
    size_t read(float* samples, size_t count) override
    {
        largestRead_ = std::max(largestRead_, count);
        size_t n = 0;
        while (n < count && position_ < samples_.size())
            samples[n++] = samples_[position_++];
        return n;
    }
    size_t position() const { return position_; }
    size_t largestRead() const { return largestRead_; }

private:
    std::vector<float> samples_;
    double rateHz_;
    bool live_;
    size_t position_ = 0;
    size_t largestRead_ = 0;
};

} // namespace audiotest
