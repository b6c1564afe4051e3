#include "radio/gap_expander.h"

#include <algorithm>

namespace radio {

GapExpander::GapExpander(double kneeLevel) : kneePower_(kneeLevel * kneeLevel) {}

double GapExpander::gainAt(double magnitude) const
{
    if (kneePower_ <= 0.0)
        return 1.0;
    const double r = std::min(magnitude * magnitude / kneePower_, 1.0);
    return r * r * r;
}

void GapExpander::process(Iq* samples, size_t count) const
{
    if (kneePower_ <= 0.0)
        return;
    // (|z| / knee)^6 = (|z|^2 / knee^2)^3: no square root.
    const auto inverse = static_cast<float>(1.0 / kneePower_);
    for (size_t n = 0; n < count; ++n) {
        const float r = std::min(power(samples[n]) * inverse, 1.0f);
        samples[n] = samples[n] * (r * r * r);
    }
}

} // namespace radio
