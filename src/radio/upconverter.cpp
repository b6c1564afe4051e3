#include "radio/upconverter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace radio {

namespace {
// Consumed input is dropped once this much has gathered, in one move.
constexpr size_t kCompactAt = 4096;
} // namespace

Upconverter::Upconverter(double inputRateHz) : inputRateHz_(inputRateHz) {}

void Upconverter::setOutputRateHz(double rateHz)
{
    outputRateHz_ = rateHz;
    step_ = inputRateHz_ / rateHz;
    setTargetHz(targetHz_);
}

void Upconverter::setTargetHz(double targetHz)
{
    targetHz_ = targetHz;
    if (outputRateHz_ <= 0.0)
        return;
    const double w = 2.0 * std::numbers::pi * targetHz / outputRateHz_;
    turnI_ = std::cos(w);
    turnQ_ = std::sin(w);
}

void Upconverter::push(const Iq* samples, size_t count)
{
    const auto consumed = static_cast<size_t>(position_);
    if (consumed >= kCompactAt) {
        input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(consumed));
        position_ -= static_cast<double>(consumed);
    }
    input_.insert(input_.end(), samples, samples + count);
}

size_t Upconverter::available() const
{
    // Output n needs input floor(position + n step) + 1.
    if (step_ <= 0.0 || input_.size() < 2)
        return 0;
    const double last = static_cast<double>(input_.size() - 1);
    if (position_ >= last)
        return 0;
    return static_cast<size_t>(std::ceil((last - position_) / step_));
}

size_t Upconverter::produce(uint8_t* out, size_t count)
{
    const size_t n = std::min(count, available());
    const Iq* in = input_.data();
    double pi = phaseI_;
    double pq = phaseQ_;
    double position = position_;
    for (size_t k = 0; k < n; ++k) {
        const auto at = static_cast<size_t>(position);
        const auto frac = static_cast<float>(position - static_cast<double>(at));
        const Iq a = in[at];
        const Iq b = in[at + 1];
        const float zi = a.i + (b.i - a.i) * frac;
        const float zq = a.q + (b.q - a.q) * frac;
        // The real part of z times the oscillator.
        out[k] = cardSample(zi * static_cast<float>(pi) - zq * static_cast<float>(pq));
        const double i = pi * turnI_ - pq * turnQ_;
        pq = pi * turnQ_ + pq * turnI_;
        pi = i;
        position += step_;
    }
    // Back onto the unit circle after each call's few hundred turns.
    const double length = std::hypot(pi, pq);
    phaseI_ = pi / length;
    phaseQ_ = pq / length;
    position_ = position;
    return n;
}

} // namespace radio
