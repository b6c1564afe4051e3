#pragma once
// An SDR through SoapySDR (--input soapy:ARGS, ARGS its device arguments such as
// driver=rtlsdr): the device opened, tuned to the dial, set to a rate, and its receive stream
// (complex float, or complex 16-bit where that is all it gives) read in a thread of its own
// into a ring of a few seconds, from which read() takes I/Q as the skimmer asks for it. A
// device that offers its stream as stereo I/Q (an audio device through SoapySDR's audio
// module) is read that way unless ARGS say otherwise.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/audio/drop_count.h"
#include "radio/iq.h"

namespace SoapySDR {
class Device;
class Stream;
} // namespace SoapySDR

namespace host {

class SoapySource {
public:
    // dialHz 0: the device's frequency is left as it is. rateHz 0: the lowest rate it offers
    // at or above spanHz (else its highest). Throws InputError with a one-line reason when
    // there is no such device (or no module for it) or it refuses the set-up. A read that waits
    // returns as at the end of the input once interruptFd (or -1) is readable.
    SoapySource(const std::string& args, double dialHz, double rateHz, double spanHz,
                int interruptFd);
    ~SoapySource();
    SoapySource(const SoapySource&) = delete;
    SoapySource& operator=(const SoapySource&) = delete;

    double rateHz() const { return rateHz_; }
    // Blocks until count samples have come, or the input has ended (interrupted, or the device
    // failed: then fewer, and failure() says why).
    size_t read(radio::Iq* out, size_t count);
    std::string failure() const;
    // Samples lost because read() did not take them in time, or the device overflowed.
    uint64_t dropped() const { return drops_ ? drops_->dropped() : 0; }

private:
    void run();

    std::string args_;
    SoapySDR::Device* device_ = nullptr;
    SoapySDR::Stream* stream_ = nullptr;
    bool complex16_ = false;
    double rateHz_ = 0.0;
    int interruptFd_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::unique_ptr<DropCount> drops_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<radio::Iq> ring_;
    size_t head_ = 0, size_ = 0; // the oldest sample, and the samples held
    bool ended_ = false;
    std::string failure_;

    static constexpr double kRingSeconds = 4.0;
};

} // namespace host
