/*
 * Captures live audio through ALSA and hands it on as float samples, and lists the devices a user
 * can pick. The constructor opens and configures the device while it still blocks, then switches
 * it to non-blocking, so that read can alternate between taking the frames that are ready and
 * sleeping in waitForPcm, where an interrupt descriptor can end the wait. Setup and read failures
 * become InputError messages that name the device. The handle travels as a void pointer outside
 * this code and is cast back at each use; closePcm ends its life.
 */
#include "host/audio/capture_alsa.h"

#include <algorithm>

#include <alsa/asoundlib.h>
#include <poll.h>

#include <cerrno>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/audio/input_error.h"

namespace host {

namespace {

// The latency asked of the device: short enough for the keying, long enough not to over-run.
constexpr unsigned kLatencyUs = 40000;

snd_pcm_t* pcmOf(void* pcm)
{
    return static_cast<snd_pcm_t*>(pcm);
}

// The empty body discards the message; the variadic signature is the one ALSA requires of an error
// handler.
void quietHandler(const char*, int, const char*, int, const char*, ...) {}

std::string deviceLabel(const std::string& device)
{
    return device == "default" ? std::string("ALSA default device")
                               : "ALSA device '" + device + "'";
}

// The error is ALSA's negative code, passed unchanged to snd_strerror.
std::string noInput(const std::string& device, int error)
{
    return "no audio input: " + deviceLabel(device) + ": " + snd_strerror(error) +
           " (try --input demo or --input FILE)";
}

// One hint field, or "" (ALSA returns malloc'ed strings or null).
std::string hintField(const void* hint, const char* field)
{
    char* value = snd_device_name_get_hint(hint, field);
    if (value == nullptr)
        return {};
    std::string text(value);
    std::free(value);
    return text;
}

// What of the channels and the rate a device that refused them cannot give ("2 channels (it
// gives at most 1)", "96000 Hz (it gives 8000 to 48000)"), or "" when it can give both and
// something else failed.
std::string lackingParameter(snd_pcm_t* pcm, unsigned channels, uint32_t rateHz)
{
    // The parameters start as everything the device supports, and the tests do not narrow them, so
    // the minimum and maximum read afterwards are the device's full range. Channels are tested
    // first, and the rate only if they pass.
    snd_pcm_hw_params_t* params = nullptr;
    if (snd_pcm_hw_params_malloc(&params) < 0)
        return {};
    std::string lacking;
    if (snd_pcm_hw_params_any(pcm, params) >= 0) {
        unsigned lowest = 0, highest = 0;
        int dir = 0;
        if (snd_pcm_hw_params_test_channels(pcm, params, channels) < 0) {
            snd_pcm_hw_params_get_channels_min(params, &lowest);
            snd_pcm_hw_params_get_channels_max(params, &highest);
            lacking =
                std::to_string(channels) + " channels (it gives " +
                (lowest == highest ? std::to_string(lowest)
                                   : std::to_string(lowest) + " to " + std::to_string(highest)) +
                ")";
        } else if (snd_pcm_hw_params_set_rate_resample(pcm, params, 1) >= 0 &&
                   snd_pcm_hw_params_test_rate(pcm, params, rateHz, 0) < 0) {
            snd_pcm_hw_params_get_rate_min(params, &lowest, &dir);
            snd_pcm_hw_params_get_rate_max(params, &highest, &dir);
            lacking =
                std::to_string(rateHz) + " Hz (it gives " +
                (lowest == highest ? std::to_string(lowest)
                                   : std::to_string(lowest) + " to " + std::to_string(highest)) +
                " Hz)";
        }
    }
    snd_pcm_hw_params_free(params);
    return lacking;
}

} // namespace

void silenceAlsaMessages()
{
    snd_lib_error_set_handler(&quietHandler);
}

namespace {
// ALSA's converter, mixer and routing plugins, which it names among the PCMs but which are no
// source of audio (the cards' own devices, the sound server and the user's own stay).
bool isPlugin(const std::string& name)
{
    // These must match the whole name, so a device whose name merely begins with one of them, such
    // as "nullable", stays in the list.
    static const char* const kPlugins[] = {"null",     "lavrate", "samplerate", "speexrate",
                                           "jack",     "oss",     "speex",      "upmix",
                                           "vdownmix", "a52",     "dmix",       "usbstream"};
    for (const char* plugin : kPlugins)
        if (name == plugin)
            return true;
    // These match at the start, since such names carry a suffix: "surround51" and "hdmi:CARD=0"
    // are both dropped. Searching backwards from position 0 can only find the prefix there.
    static const char* const kOutputPrefixes[] = {"surround", "iec958:", "hdmi:", "dmix:"};
    for (const char* prefix : kOutputPrefixes)
        if (name.rfind(prefix, 0) == 0)
            return true;
    return false;
}
} // namespace

std::vector<CaptureDevice> listCaptureDevices()
{
    silenceAlsaMessages();
    std::vector<CaptureDevice> devices;
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) < 0 || hints == nullptr)
        return devices;
    // The hint array ends with a null pointer.
    for (void** hint = hints; *hint != nullptr; ++hint) {
        const std::string direction = hintField(*hint, "IOID"); // "" means both ways
        if (!direction.empty() && direction != "Input")
            continue;
        CaptureDevice device;
        device.name = hintField(*hint, "NAME");
        if (device.name.empty() || isPlugin(device.name))
            continue;
        for (const char c : hintField(*hint, "DESC"))
            device.description += c == '\n' ? std::string(" / ") : std::string(1, c);
        device.isDefault = device.name == "default";
        devices.push_back(std::move(device));
    }
    // The strings were copied into the devices, so the hints can go now.
    snd_device_name_free_hint(hints);
    // The default device is always there to open, listed or not; it comes first.
    const auto listed = std::find_if(devices.begin(), devices.end(),
                                     [](const CaptureDevice& d) { return d.isDefault; });
    if (listed == devices.end())
        devices.insert(devices.begin(), {"default", "the system's default input", true});
    else
        std::rotate(devices.begin(), listed, listed + 1);
    return devices;
}

bool waitForPcm(void* device, int interruptFd)
{
    snd_pcm_t* pcm = pcmOf(device);
    const int count = std::max(snd_pcm_poll_descriptors_count(pcm), 0);
    std::vector<pollfd> fds(static_cast<size_t>(count) + 1);
    // Slot 0 is the interrupt and the device's descriptors follow it. With -1 poll ignores the
    // slot, leaving only the device to wait for.
    fds[0] = {interruptFd, POLLIN, 0};
    const int filled = snd_pcm_poll_descriptors(pcm, fds.data() + 1, static_cast<unsigned>(count));
    for (;;) {
        const int ready = ::poll(fds.data(), static_cast<nfds_t>(filled + 1), -1);
        if (ready < 0 && errno == EINTR)
            continue;
        // Checked before the device, so an interrupt wins when both are ready.
        if (interruptFd >= 0 && fds[0].revents != 0)
            return false;
        // A plugin's descriptors may signal differently from the PCM itself, so ALSA translates
        // the raw events. A result of 0 means the wake-up was not for the PCM, and the wait goes
        // on.
        unsigned short revents = 0;
        snd_pcm_poll_descriptors_revents(pcm, fds.data() + 1, static_cast<unsigned>(filled),
                                         &revents);
        // A failed poll also returns true, leaving the next call on the device to report what is
        // wrong.
        if (ready < 0 || revents != 0)
            return true;
    }
}

void closePcm(void* device)
{
    snd_pcm_t* pcm = pcmOf(device);
    // Shared with the thread, which may outlive this function when the device hangs. The caller
    // must not use the handle again, whether or not the wait succeeds.
    auto closed = std::make_shared<std::promise<void>>();
    std::future<void> done = closed->get_future();
    std::thread([pcm, closed] {
        snd_pcm_drop(pcm);
        snd_pcm_close(pcm);
        closed->set_value();
    }).detach();
    done.wait_for(kCloseWait);
}

AlsaCapture::AlsaCapture(const std::string& device, uint32_t rateHz, int interruptFd,
                         unsigned channels)
    : device_(device), rateHz_(rateHz), interruptFd_(interruptFd), channels_(channels)
{
    silenceAlsaMessages();
    snd_pcm_t* pcm = nullptr;
    int error = snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_CAPTURE, 0);
    if (error < 0)
        throw InputError(noInput(device, error));
    // The 1 after the rate lets ALSA resample when the hardware lacks that rate.
    error = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, channels,
                               rateHz, 1, kLatencyUs);
    if (error < 0) {
        // Must come before the close, as it queries the open device. The close is explicit because
        // the destructor does not run when a constructor throws.
        const std::string lacking = lackingParameter(pcm, channels, rateHz);
        snd_pcm_close(pcm);
        if (!lacking.empty())
            throw InputError("no audio input: " + deviceLabel(device) + " cannot capture " +
                             lacking + " (try --input demo or --input FILE)");
        throw InputError(noInput(device, error));
    }
    // Reads never block inside the library: the waits are ours, so that they can be ended.
    snd_pcm_nonblock(pcm, 1);
    pcm_ = pcm;
}

AlsaCapture::~AlsaCapture()
{
    if (pcm_ != nullptr)
        closePcm(pcm_);
}

size_t AlsaCapture::read(float* samples, size_t count)
{
    // Counts are in frames, one sample per channel, so the caller's buffer needs count times
    // channels_ floats: 480 stereo frames take 960.
    frames_.resize(count * channels_);
    size_t have = 0;
    while (have < count && !interrupted_) {
        const snd_pcm_sframes_t got =
            snd_pcm_readi(pcmOf(pcm_), frames_.data() + have * channels_, count - have);
        if (got == -EAGAIN) {
            // The flag stays set, so after an interrupt this read returns what it has and later
            // ones return 0 without touching the device.
            interrupted_ = !waitForPcm(pcm_, interruptFd_);
            continue;
        }
        if (got < 0) {
            // Over-runs and suspends are recovered from; anything else ends the input.
            const int error = snd_pcm_recover(pcmOf(pcm_), static_cast<int>(got), 1);
            if (error < 0)
                throw InputError("audio input lost: " + deviceLabel(device_) + ": " +
                                 snd_strerror(error) + " (try --input demo or --input FILE)");
            continue;
        }
        have += static_cast<size_t>(got);
    }
    // Dividing by 32768 maps -32768 to exactly -1 and 32767 to just under 1. Only the frames
    // captured are converted; the rest of the caller's buffer is left as it was.
    for (size_t i = 0; i < have * channels_; ++i)
        samples[i] = static_cast<float>(frames_[i]) / 32768.0f;
    return have;
}

} // namespace host
