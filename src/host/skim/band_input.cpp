#include "host/skim/band_input.h"

#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>

namespace host {

BandInput::BandInput(const Options& options) : iq_(options.iq), lsb_(options.lsb)
{
    if (options.input == "-") {
        raw_ = true;
        rateHz_ = options.inputRateHz;
        channels_ = iq_ ? 2 : 1;
        return;
    }
    if (options.input.empty() || options.input == "demo" || options.input.rfind("device:", 0) == 0)
        throw std::runtime_error("the skimmer reads a file or standard input ('-'): give "
                                 "--input FILE or --input -");
    SF_INFO info{};
    file_ = sf_open(options.input.c_str(), SFM_READ, &info);
    if (file_ == nullptr)
        throw std::runtime_error("cannot read '" + options.input + "': " + sf_strerror(nullptr));
    rateHz_ = info.samplerate;
    channels_ = static_cast<size_t>(info.channels);
    if (iq_ && channels_ != 2) {
        sf_close(file_);
        throw std::runtime_error("--iq needs a stereo input (I left, Q right); '" + options.input +
                                 "' has " + std::to_string(channels_) + " channel(s)");
    }
}

BandInput::~BandInput()
{
    if (file_ != nullptr)
        sf_close(file_);
}

size_t BandInput::read(radio::Iq* out, size_t count)
{
    buffer_.resize(count * channels_);
    size_t frames = 0;
    if (raw_) {
        raw16_.resize(count * channels_);
        size_t bytes = 0;
        const size_t wanted = raw16_.size() * 2;
        auto* p = reinterpret_cast<uint8_t*>(raw16_.data());
        while (bytes < wanted) {
            const ssize_t n = ::read(0, p + bytes, wanted - bytes);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            bytes += static_cast<size_t>(n);
        }
        frames = bytes / (2 * channels_);
        for (size_t i = 0; i < frames * channels_; ++i)
            buffer_[i] = static_cast<float>(raw16_[i]) / 32768.0f;
    } else {
        frames = static_cast<size_t>(
            sf_readf_float(file_, buffer_.data(), static_cast<sf_count_t>(count)));
    }
    for (size_t f = 0; f < frames; ++f) {
        const float* x = buffer_.data() + f * channels_;
        if (iq_) {
            out[f] = {x[0], lsb_ ? -x[1] : x[1]};
        } else {
            float sum = 0.0f;
            for (size_t c = 0; c < channels_; ++c)
                sum += x[c];
            out[f] = {sum / static_cast<float>(channels_), 0.0f};
        }
    }
    return frames;
}

} // namespace host
