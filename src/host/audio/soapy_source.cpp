/*
 * Turns an SDR's receive stream into blocking reads of I/Q samples. The constructor opens and
 * configures the device, sizes the ring from the rate obtained, and starts the thread last, since
 * run() uses all of that without further checks. run() moves samples from the device into the
 * ring, discarding the oldest when it is full, while read() takes them out from another thread.
 * mutex_ guards the ring's contents and positions as well as ended_ and failure_; stop_ is atomic
 * and ends the thread before the destructor closes the stream.
 */
#include "host/audio/soapy_source.h"

#include <SoapySDR/Device.hpp>
#include <SoapySDR/Errors.hpp>
#include <SoapySDR/Formats.hpp>
#include <SoapySDR/Logger.hpp>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <complex>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "host/audio/input_error.h"

namespace host {

namespace {

// SoapySDR's own log lines would go to standard error between the program's; only its errors
// are kept there, and the program says what they mean.
void quietLog(const SoapySDRLogLevel level, const char* message)
{
    // SoapySDR numbers its levels from the most severe upward, so this keeps errors and everything
    // worse.
    if (level <= SOAPY_SDR_ERROR)
        std::fprintf(stderr, "morsecard: SoapySDR: %s\n", message);
}

// A zero timeout makes this a look, not a wait. A hang-up or error on the descriptor counts as
// readable too.
bool readable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return fd >= 0 && ::poll(&p, 1, 0) > 0;
}

// Each range offers its lowest rate that covers spanHz, and the smallest offer wins. With ranges
// 225001..300000 and 900001..3200000, a span of 250000 gives 250000 and a span of 192000 gives
// 225001; a span of 4000000 fits neither, so the highest rate, 3200000, is returned.
double chosenRate(SoapySDR::Device& device, double spanHz)
{
    double best = 0.0, highest = 0.0;
    for (const SoapySDR::Range& r : device.getSampleRateRange(SOAPY_SDR_RX, 0)) {
        highest = std::max(highest, r.maximum());
        const double candidate = r.minimum() >= spanHz   ? r.minimum()
                                 : r.maximum() >= spanHz ? spanHz
                                                         : 0.0;
        if (candidate > 0.0 && (best == 0.0 || candidate < best))
            best = candidate;
    }
    return best > 0.0 ? best : highest;
}

} // namespace

SoapySource::SoapySource(const std::string& args, double dialHz, double rateHz, double spanHz,
                         int interruptFd)
    : args_(args), interruptFd_(interruptFd)
{
    SoapySDR::registerLogHandler(quietLog);
    const std::string what = "no SDR for 'soapy:" + args + "': ";
    try {
        device_ = SoapySDR::Device::make(args);
    } catch (const std::exception& e) {
        throw InputError(what + e.what() +
                         " (is the device plugged in and its SoapySDR module installed, such as "
                         "soapysdr-module-rtlsdr?)");
    }
    if (device_ == nullptr)
        throw InputError(what + "SoapySDR found no such device");
    try {
        if (device_->getNumChannels(SOAPY_SDR_RX) == 0)
            throw std::runtime_error("it has no receive channel");
        rateHz_ = rateHz > 0.0 ? rateHz : chosenRate(*device_, spanHz);
        device_->setSampleRate(SOAPY_SDR_RX, 0, rateHz_);
        // The device may settle on a rate near the one requested; the ring size and drop count
        // must follow the actual one.
        rateHz_ = device_->getSampleRate(SOAPY_SDR_RX, 0);
        if (dialHz > 0.0)
            device_->setFrequency(SOAPY_SDR_RX, 0, dialHz);
        const SoapySDR::Kwargs given = SoapySDR::KwargsFromString(args);
        SoapySDR::Kwargs streamArgs;
        for (const SoapySDR::ArgInfo& info : device_->getStreamArgsInfo(SOAPY_SDR_RX, 0))
            if (given.count(info.key) == 0 && std::find(info.options.begin(), info.options.end(),
                                                        "stereo_iq") != info.options.end())
                streamArgs[info.key] = "stereo_iq";
        for (const auto& [key, value] : given)
            streamArgs[key] = value;
        const std::vector<std::string> formats = device_->getStreamFormats(SOAPY_SDR_RX, 0);
        complex16_ = std::find(formats.begin(), formats.end(), SOAPY_SDR_CF32) == formats.end();
        stream_ = device_->setupStream(SOAPY_SDR_RX, complex16_ ? SOAPY_SDR_CS16 : SOAPY_SDR_CF32,
                                       {0}, streamArgs);
        if (stream_ == nullptr || device_->activateStream(stream_) != 0)
            throw std::runtime_error("its receive stream does not start");
    } catch (const std::exception& e) {
        // The destructor does not run when a constructor throws, so the device is released here;
        // stream_ is still null if the failure came before setupStream.
        if (stream_ != nullptr)
            device_->closeStream(stream_);
        SoapySDR::Device::unmake(device_);
        throw InputError("the SDR 'soapy:" + args + "' refused its set-up: " + e.what());
    }
    // Written as a negation so that NaN is refused along with zero and negative rates.
    if (!(rateHz_ > 0.0)) {
        device_->closeStream(stream_);
        SoapySDR::Device::unmake(device_);
        throw InputError("the SDR 'soapy:" + args + "' gives no sample rate");
    }
    ring_.resize(static_cast<size_t>(kRingSeconds * rateHz_));
    drops_ = std::make_unique<DropCount>(rateHz_,
                                         std::max<size_t>(1024, device_->getStreamMTU(stream_)));
    thread_ = std::thread([this] { run(); });
}

SoapySource::~SoapySource()
{
    // The thread must be joined before the stream is closed under it. It sees stop_ after its
    // current readStream, whose wait is limited to 200000 microseconds.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    device_->deactivateStream(stream_);
    device_->closeStream(stream_);
    SoapySDR::Device::unmake(device_);
}

void SoapySource::run()
{
    const size_t piece = std::max<size_t>(1024, device_->getStreamMTU(stream_));
    std::vector<radio::Iq> samples(piece);
    std::vector<int16_t> words(2 * piece);
    while (!stop_) {
        void* buffers[] = {complex16_ ? static_cast<void*>(words.data())
                                      : static_cast<void*>(samples.data())};
        int flags = 0;
        long long timeNs = 0;
        const int got = device_->readStream(stream_, buffers, piece, flags, timeNs, 200000);
        if (got == SOAPY_SDR_TIMEOUT)
            continue;
        if (got == SOAPY_SDR_OVERFLOW) {
            drops_->overflow();
            continue;
        }
        // The reason and ended_ are set under one lock, so a reader that finds the input ended
        // also finds why. Samples already in the ring can still be read.
        if (got < 0) {
            const std::lock_guard<std::mutex> lock(mutex_);
            failure_ = "the SDR 'soapy:" + args_ + "' stopped: " + SoapySDR::errToStr(got);
            ended_ = true;
            ready_.notify_all();
            return;
        }
        const auto n = static_cast<size_t>(got);
        drops_->read(n, (flags & SOAPY_SDR_HAS_TIME) != 0, timeNs);
        if (complex16_)
            for (size_t k = 0; k < n; ++k)
                samples[k] = {static_cast<float>(words[2 * k]) / 32768.0f,
                              static_cast<float>(words[2 * k + 1]) / 32768.0f};
        // Locked only after the device read and the conversion, so read() is not held up while the
        // device waits.
        const std::lock_guard<std::mutex> lock(mutex_);
        for (size_t k = 0; k < n; ++k) {
            // In a full ring of 4 with head_ 3, dropping the oldest gives head_ 0 and size_ 3, and
            // the new sample lands in slot 3, just freed.
            if (size_ == ring_.size()) {
                // Nobody took the oldest in time: it goes.
                head_ = (head_ + 1) % ring_.size();
                --size_;
                drops_->overran(1);
            }
            ring_[(head_ + size_) % ring_.size()] = samples[k];
            ++size_;
        }
        ready_.notify_all();
    }
}

size_t SoapySource::read(radio::Iq* out, size_t count)
{
    size_t done = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    while (done < count) {
        // May be 0 when the ring is empty; the copy then does nothing and the loop goes on to the
        // checks and the wait. Copying before checking ended_ hands out what is left after a
        // failure.
        const size_t n = std::min(count - done, size_);
        for (size_t k = 0; k < n; ++k)
            out[done + k] = ring_[(head_ + k) % ring_.size()];
        head_ = (head_ + n) % ring_.size();
        size_ -= n;
        done += n;
        // The interrupt ends a read even while samples keep coming; it is looked at between
        // waits of a tenth of a second.
        if (done == count || ended_ || readable(interruptFd_))
            break;
        // Waiting releases the mutex so run() can add samples; a wake-up without new ones just
        // goes round again.
        ready_.wait_for(lock, std::chrono::milliseconds(100));
    }
    return done;
}

std::string SoapySource::failure() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
}

} // namespace host
