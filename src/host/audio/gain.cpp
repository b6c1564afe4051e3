#include "host/audio/gain.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "host/audio/input_error.h"

namespace host {

namespace {

// The automatic control averages the input's power over about this long: many word gaps, so
// marks and spaces do not move the gain.
constexpr double kAutoAverageSeconds = 3.0;
// It never amplifies more than 40 dB (silence stays quiet) or attenuates more than 30 dB.
constexpr double kAutoMaxGain = 100.0;
constexpr double kAutoMinGain = 0.0316227766;

double decibelsToFactor(double decibels)
{
    return std::pow(10.0, decibels / 20.0);
}

} // namespace

GainSetting parseGain(const std::string& text)
{
    GainSetting setting;
    if (text.empty())
        return setting;
    if (text == "auto") {
        setting.mode = GainMode::Automatic;
        return setting;
    }
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const double decibels = std::strtod(begin, &end);
    if (end == begin || *end != '\0' || errno != 0 || !std::isfinite(decibels) ||
        std::fabs(decibels) > station::kGainLimitDb)
        throw InputError("bad --gain '" + text + "': give decibels from " +
                         std::to_string(static_cast<int>(-station::kGainLimitDb)) + " to " +
                         std::to_string(static_cast<int>(station::kGainLimitDb)) +
                         " (such as 6 or -3.5) or auto");
    setting.decibels = decibels;
    return setting;
}

void GainStage::reset()
{
    gain_ = setting_.mode == GainMode::Fixed ? decibelsToFactor(setting_.decibels) : 1.0;
    power_ = 0.0;
    powerStep_ = 1.0;
}

void GainStage::setRateHz(double rateHz)
{
    // Only the length of the average changes; the level reached so far is kept.
    averageSamples_ = std::max(1.0, kAutoAverageSeconds * rateHz);
}

float GainStage::apply(float x)
{
    if (setting_.mode == GainMode::Automatic) {
        // A plain mean of the power over the first samples (so the level is found at once),
        // then an exponential average of the chosen length.
        power_ += (static_cast<double>(x) * x - power_) * powerStep_;
        powerStep_ = 1.0 / std::min(1.0 / powerStep_ + 1.0, averageSamples_);
        const double target = decibelsToFactor(kAutoGainTargetDb);
        const double rms = std::sqrt(power_);
        gain_ = rms * kAutoMaxGain <= target ? kAutoMaxGain
                                             : std::clamp(target / rms, kAutoMinGain, kAutoMaxGain);
    }
    return static_cast<float>(gain_ * x);
}

} // namespace host
