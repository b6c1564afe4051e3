#include "host/audio/card_samples.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace host {

namespace {

// Clamped to [-1, 1] (NaN to -1), 128 + 128 x lies in [0, 256], where rounding and then clamping
// to 255 gives what clamping and then rounding gives. The byte is then floor(t + 128.5) for
// t = 128 x (exact). In floats the sum may round up to the next integer when it lies just below
// it, never further; t against the edge k - 128.5 (exact for an integer k up to 257) takes that
// step back. The sum is positive, so truncation floors.
uint8_t cardSampleOf(float x)
{
    x = x > -1.0f ? x : -1.0f;
    x = x < 1.0f ? x : 1.0f;
    const float t = 128.0f * x;
    int level = static_cast<int>(t + 128.5f);
    if (t < static_cast<float>(level) - 128.5f)
        --level;
    return static_cast<uint8_t>(level < 255 ? level : 255);
}

} // namespace

void toCardSamples(const float* levels, size_t count, uint8_t* samples)
{
    size_t i = 0;
#if defined(__SSE2__)
    // cardSampleOf, four levels to a register: maxps and minps return their second operand for
    // NaN, as the comparisons above do; the comparison's mask is -1 where the step back is due;
    // the saturating packs clamp 256 to 255.
    const __m128 low = _mm_set1_ps(-1.0f);
    const __m128 high = _mm_set1_ps(1.0f);
    const __m128 scale = _mm_set1_ps(128.0f);
    const __m128 offset = _mm_set1_ps(128.5f);
    const auto four = [&](const float* at) {
        const __m128 x = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(at), low), high);
        const __m128 t = _mm_mul_ps(x, scale);
        const __m128i level = _mm_cvttps_epi32(_mm_add_ps(t, offset));
        const __m128 edge = _mm_sub_ps(_mm_cvtepi32_ps(level), offset);
        return _mm_add_epi32(level, _mm_castps_si128(_mm_cmplt_ps(t, edge)));
    };
    for (; i + 16 <= count; i += 16) {
        const __m128i low8 = _mm_packs_epi32(four(levels + i), four(levels + i + 4));
        const __m128i high8 = _mm_packs_epi32(four(levels + i + 8), four(levels + i + 12));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(samples + i), _mm_packus_epi16(low8, high8));
    }
#endif
    for (; i < count; ++i)
        samples[i] = cardSampleOf(levels[i]);
}

void s16ToCardSamples(const int16_t* s16, size_t count, uint8_t* samples)
{
    for (size_t i = 0; i < count; ++i)
        samples[i] = cardSampleOfS16(s16[i]);
}

} // namespace host
