#pragma once
// The PC speaker heard on the host: while the emulated speaker sounds, a softened square wave at
// its tone frequency plays on the default ALSA output, from a thread of its own. Without an
// output device there is simply no tone.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "host/audio/wait_interrupt.h"

namespace host {

// The wave itself, without a device: a square wave made of its first three odd harmonics (those
// below 4 kHz), faded in and out over a few milliseconds so switching does not click.
class SideToneWave {
public:
    explicit SideToneWave(double rateHz);
    void set(bool on, double toneHz);
    void render(int16_t* samples, size_t count);

    static constexpr double kPeak = 0.25; // of full scale
    static constexpr double kFadeSeconds = 0.004;

private:
    double rateHz_;
    bool on_ = false;
    double toneHz_ = 0.0;
    double phase_ = 0.0; // in cycles, 0 <= phase < 1
    double level_ = 0.0; // the fade, 0 .. 1
};

class SideTone {
public:
    // Opens the device in its own thread; if that fails the tone stays silent and nothing is
    // reported.
    explicit SideTone(const std::string& device = "default");
    ~SideTone();
    SideTone(const SideTone&) = delete;
    SideTone& operator=(const SideTone&) = delete;

    // From any thread, for example from the speaker's change hook.
    void set(bool on, double toneHz);
    // True while a device is open and playing (false before it opened and after it failed).
    bool playing() const { return playing_.load(); }
    // True once the thread has either opened the device or given up.
    bool settled() const { return settled_.load(); }

    static constexpr uint32_t kRateHz = 48000;

private:
    void run(std::string device);

    std::atomic<bool> on_{false};
    std::atomic<double> toneHz_{0.0};
    std::atomic<bool> stop_{false};
    WaitInterrupt stopWait_; // ends a wait on a device that stopped taking samples
    std::atomic<bool> playing_{false};
    std::atomic<bool> settled_{false};
    std::thread thread_;
};

} // namespace host
