#pragma once
// From the complex baseband back to the card's input: the baseband is interpolated (linearly:
// it is narrow, so the images this leaves at multiples of its rate are some 70 dB down) to the
// card's rate, moved up to the target frequency, and its real part becomes the card's 8-bit
// unsigned samples (silence 128), rounded and clamped.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "radio/iq.h"

namespace radio {

class Upconverter {
public:
    explicit Upconverter(double inputRateHz);

    void setOutputRateHz(double rateHz);
    void setTargetHz(double targetHz);
    double targetHz() const { return targetHz_; }

    // Appends baseband samples.
    void push(const Iq* samples, size_t count);
    // Card samples that can be made from what has been pushed.
    size_t available() const;
    // Writes up to count card samples; returns how many.
    size_t produce(uint8_t* out, size_t count);

private:
    double inputRateHz_;
    double outputRateHz_ = 0.0;
    double step_ = 0.0;     // input samples per output sample
    double position_ = 0.0; // of the next output, in input samples from input_[0]
    double targetHz_ = 0.0;
    // The output oscillator: its phase at the next output, and its turn over j outputs.
    static constexpr size_t kStretch = 32; // outputs made between two baseband samples, at most
    double phaseI_ = 1.0, phaseQ_ = 0.0;
    std::array<float, kStretch> turnI_{}, turnQ_{}; // t^j
    std::array<float, kStretch> rampI_{}, rampQ_{}; // j t^j
    std::array<double, kStretch + 1> powerI_{}, powerQ_{};
    std::vector<Iq> input_;
    std::vector<float> levels_; // of the outputs being made, before the 8-bit conversion
};

// clamp(round(128 + 128 * x), 0, 255), halves rounding up: the card's ADC. Without branches
// (minimum and maximum of floats), so that loops over it vectorise; NaN gives 0.
inline uint8_t cardSample(float x)
{
    const float level = std::min(std::max(0.0f, 128.0f * x + 128.5f), 255.0f);
    return static_cast<uint8_t>(static_cast<int>(level));
}

// cardSample over count levels; eight at a time where the processor has AVX2.
void toCardSamples(const float* levels, size_t count, uint8_t* out);

} // namespace radio
