// Built with -fno-trapping-math (see CMakeLists.txt): the results are the same, but the compiler
// may then turn the clamps into selects and the loops into vector code.

#include "host/card_samples.h"

namespace host {

void toCardSamples(const float* levels, size_t count, uint8_t* samples)
{
    for (size_t i = 0; i < count; ++i) {
        // Clamping the level to [-1, 1] first (NaN to -1) keeps 128 + 128 x in [0, 256], where
        // rounding and then clamping to 255 gives what clamping and then rounding gives.
        float x = levels[i];
        x = x > -1.0f ? x : -1.0f;
        x = x < 1.0f ? x : 1.0f;
        // In double, 128 + 128 x + 0.5 is exact for every float x, as in toCardSample.
        const int level = static_cast<int>(128.0 + 128.0 * static_cast<double>(x) + 0.5);
        samples[i] = static_cast<uint8_t>(level < 255 ? level : 255);
    }
}

void s16ToCardSamples(const int16_t* s16, size_t count, uint8_t* samples)
{
    for (size_t i = 0; i < count; ++i)
        samples[i] = cardSampleOfS16(s16[i]);
}

} // namespace host
