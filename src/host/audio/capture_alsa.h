#pragma once
// Live audio from a capture device through the ALSA API: "default" (usually the sound server)
// or a named device, signed 16-bit at 48000 samples per second (or another rate), mono (or
// stereo, for the skimmer's I/Q), read blocking. ALSA's own
// messages on standard error are silenced; failures come back as our one-line messages.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "station/audio_source.h"

namespace host {

constexpr uint32_t kCaptureRateHz = 48000;

struct CaptureDevice {
    std::string name;        // what --input device:NAME takes
    std::string description; // ALSA's description, its lines joined by " / "
    bool isDefault = false;  // the device used when no input is given
};

// The PCM devices that can capture, in ALSA's order: the default, the sound server and the
// cards' own devices, without ALSA's converter and routing plugins. Empty when there are none.
std::vector<CaptureDevice> listCaptureDevices();

// Routes ALSA's library messages nowhere (they would spoil the screen). Safe to call often.
void silenceAlsaMessages();

// Sleeps until an ALSA device opened in non-blocking mode (a snd_pcm_t*) can be read or written,
// or has news (an over-run, an under-run) for the next call to report: true. False when
// interruptFd (a WaitInterrupt's, or -1) became readable first.
bool waitForPcm(void* pcm, int interruptFd);

// Stops (drain: false) and closes an ALSA device. Both wait for the device's server; one that
// has stopped answering must not hold the end of the run, so they are done on a thread of
// their own, given kCloseWait to finish and otherwise left to it.
void closePcm(void* pcm);
constexpr auto kCloseWait = std::chrono::milliseconds(100);

class AlsaCapture final : public station::AudioSource {
public:
    // Throws InputError "no audio input: ... (try --input demo or --input FILE)" when the device
    // cannot be opened or set up, saying so when it cannot give that many channels or that
    // rate. A read that waits for the device returns as at the end of the input once
    // interruptFd (a WaitInterrupt's, or -1) is readable.
    explicit AlsaCapture(const std::string& device = "default", uint32_t rateHz = kCaptureRateHz,
                         int interruptFd = -1, unsigned channels = 1);
    ~AlsaCapture() override;
    AlsaCapture(const AlsaCapture&) = delete;
    AlsaCapture& operator=(const AlsaCapture&) = delete;

    double rateHz() const override { return rateHz_; }
    // Blocks until count samples (frames of all the channels, interleaved, when there are more
    // than one) have been captured, or the wait is interrupted (then fewer: the input has ended).
    // An over-run (samples lost because nobody read them in time) is recovered from and reading
    // goes on. Throws InputError when the device fails for good.
    size_t read(float* samples, size_t count) override;

private:
    std::string device_;
    void* pcm_ = nullptr; // snd_pcm_t*, kept out of this header
    double rateHz_;
    int interruptFd_;
    unsigned channels_;
    bool interrupted_ = false;
    std::vector<int16_t> frames_;
};

} // namespace host
