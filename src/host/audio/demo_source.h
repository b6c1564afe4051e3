#pragma once
// The demo input: CW text sent for ever at about 18 WPM on 789 Hz with a little noise, at
// 48000 samples per second. It never ends and never waits.

#include "host/audio/cw_generator.h"
#include "station/audio_source.h"

namespace host {

// The signal the demo sends, one pass of it.
CwSignal demoSignal();

class DemoReader final : public station::AudioSource {
public:
    DemoReader();
    double rateHz() const override { return kRateHz; }
    size_t read(float* samples, size_t count) override;
    size_t availableNow() const override { return SIZE_MAX; }

    static constexpr double kRateHz = 48000.0;

private:
    CwGenerator generator_;
};

} // namespace host
