#pragma once
// What the fuzz targets share: the card's reads of a source to its end, and quiet C streams.

#include <cstdint>
#include <cstdio>
#include <vector>

#include "pc/sample_source.h"

namespace fuzz {

// The card's time-constant divisors for 45454 Hz and 22222 Hz.
constexpr uint32_t kDivisor45454 = 22;
constexpr uint32_t kDivisor22222 = 45;

// Reads a source as the card does, in blocks of 750 samples, to its end or a bound: a source
// may be long (silence after a damaged file), a fuzz input is not.
inline void readToEnd(pc::SampleSource& source, uint32_t divisor)
{
    constexpr size_t kMostSamples = size_t{1} << 22;
    source.setCardRate(divisor);
    uint8_t block[750];
    for (size_t total = 0; total < kMostSamples; total += sizeof block)
        if (source.read(block, sizeof block) < sizeof block)
            return;
}

// The program's messages go to standard error; while fuzzing they are noise. The sanitizers
// and libFuzzer keep writing to the descriptor itself.
inline void quietStandardStreams()
{
    if (std::FILE* null = std::fopen("/dev/null", "w"))
        stderr = null;
}

} // namespace fuzz
