#pragma once
// Runs of the host's samples turned into the card's 8-bit samples, exactly as toCardSample
// turns one level (host/audio_source.h), without a detour through it per sample.

#include <cstddef>
#include <cstdint>

namespace host {

// toCardSample(levels[i]) for every i.
void toCardSamples(const float* levels, size_t count, uint8_t* samples);

// toCardSample(s / 32768) of a 16-bit sample s in integers: floor(128 + s / 256 + 1/2) is
// (s + 32896) >> 8, never negative; only s >= 32640 reaches 256, which clamps to 255.
inline uint8_t cardSampleOfS16(int16_t s)
{
    const int level = (int{s} + 32896) >> 8;
    return static_cast<uint8_t>(level < 255 ? level : 255);
}

void s16ToCardSamples(const int16_t* s16, size_t count, uint8_t* samples);

} // namespace host
