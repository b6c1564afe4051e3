#include "host/audio/side_tone.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <numbers>
#include <vector>

#include "host/audio/capture_alsa.h"

namespace host {

namespace {

// Samples written per call: 10 ms.
constexpr size_t kPeriodFrames = 480;
// The device's buffer: the tone follows the key within about this long.
constexpr unsigned kLatencyUs = 30000;

} // namespace

SideToneWave::SideToneWave(double rateHz) : rateHz_(rateHz) {}

void SideToneWave::set(bool on, double toneHz)
{
    on_ = on;
    if (on)
        toneHz_ = toneHz;
}

void SideToneWave::render(int16_t* samples, size_t count)
{
    const double fadeStep = 1.0 / (kFadeSeconds * rateHz_);
    const double limitHz = std::min(4000.0, rateHz_ / 4.0);
    for (size_t i = 0; i < count; ++i) {
        level_ = on_ ? std::min(1.0, level_ + fadeStep) : std::max(0.0, level_ - fadeStep);
        double x = 0.0;
        if (level_ > 0.0 && toneHz_ > 0.0) {
            // 4 / pi * (sin t + sin 3t / 3 + sin 5t / 5 ...): a square wave of peak 1, here cut
            // off at the first harmonics, which also rounds its corners.
            const double angle = 2.0 * std::numbers::pi * phase_;
            for (int k = 1; k <= 5 && k * toneHz_ < limitHz; k += 2)
                x += std::sin(k * angle) / k;
            x *= 4.0 / std::numbers::pi * kPeak * level_;
            phase_ += toneHz_ / rateHz_;
            phase_ -= std::floor(phase_);
        } else {
            phase_ = 0.0;
        }
        samples[i] = static_cast<int16_t>(std::lround(std::clamp(x, -1.0, 1.0) * 32767.0));
    }
}

SideTone::SideTone(const std::string& device) : thread_(&SideTone::run, this, device) {}

SideTone::~SideTone()
{
    stop_ = true;
    stopWait_.trigger();
    thread_.join();
}

void SideTone::set(bool on, double toneHz)
{
    toneHz_ = toneHz;
    on_ = on;
}

void SideTone::run(std::string device)
{
    silenceAlsaMessages();
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, 0) < 0) {
        settled_ = true;
        return;
    }
    if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kRateHz, 1,
                           kLatencyUs) < 0) {
        snd_pcm_close(pcm);
        settled_ = true;
        return;
    }
    // Writes never block inside the library: the waits are ours, so that they can be ended.
    snd_pcm_nonblock(pcm, 1);
    playing_ = true;
    settled_ = true;
    SideToneWave wave(kRateHz);
    std::vector<int16_t> period(kPeriodFrames);
    while (!stop_) {
        wave.set(on_.load(), toneHz_.load());
        wave.render(period.data(), period.size());
        size_t done = 0;
        while (done < period.size() && !stop_) {
            const snd_pcm_sframes_t wrote =
                snd_pcm_writei(pcm, period.data() + done, period.size() - done);
            if (wrote == -EAGAIN) {
                if (!waitForPcm(pcm, stopWait_.fd()))
                    break; // stopped
                continue;
            }
            if (wrote < 0) {
                // An under-run (nothing written in time) is recovered from; a lost device ends
                // the tone.
                if (snd_pcm_recover(pcm, static_cast<int>(wrote), 1) < 0) {
                    stop_ = true;
                    break;
                }
                continue;
            }
            done += static_cast<size_t>(wrote);
        }
    }
    playing_ = false;
    closePcm(pcm);
}

} // namespace host
