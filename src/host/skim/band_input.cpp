/*
 * Opens one of four kinds of input and hands out its samples as I/Q blocks at a single rate. The
 * constructor runs open(), which chooses the source by the input's name and sets rateHz_,
 * channels_ and live_; only with the rate known can it decide whether a decimator is needed.
 * read() then goes straight to readInput(), or serves decimated samples from pending_ and refills
 * it when it runs dry. A short count from readInput() is taken as the end of the input, which is
 * why readStdin() loops until it has a full block.
 */
#include "host/skim/band_input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "host/audio/audio_file.h"
#include "host/audio/capture_alsa.h"
#include "host/audio/input_error.h"
#include "host/audio/soapy_source.h"
#include "host/audio/wait_interrupt.h"
#include "host/cli/iq_options.h"
#include "station/audio_source.h"

namespace host {

namespace {
constexpr const char* kDevicePrefix = "device:";

// "device:NAME", the prefix in any case, as the single-channel program takes it.
bool isDevice(const std::string& input)
{
    const std::string prefix(kDevicePrefix);
    if (input.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(input[i])) != prefix[i])
            return false;
    return true;
}

// The capture's messages suggest inputs of the single-channel program; the skimmer's are
// others.
std::string withSkimmerHint(std::string message)
{
    const std::string hint = " (try --input demo or --input FILE)";
    // A message without exactly these words is returned unchanged, so a rewording on the capture's
    // side would leave its own hint standing.
    const size_t at = message.rfind(hint);
    if (at != std::string::npos)
        message.replace(at, hint.size(), " (try --input FILE or --input -)");
    return message;
}

std::string inQuotes(const std::string& path)
{
    return "'" + path + "'";
}

} // namespace

BandInput::BandInput(const Options& options, int interruptFd)
    : iq_(options.iq), lsb_(options.lsb), interruptFd_(interruptFd)
{
    channels_ = iq_ ? 2 : 1;
    if (!options.iqFormat.empty())
        iqFormat_ = *parseIqFormat(options.iqFormat);
    open(options);
    // Kept before rateHz_ drops to the decimator's output rate, because read() needs the ratio of
    // the two to size its input.
    inputRateHz_ = rateHz_;
    if (iq_ && spanFor(options, rateHz_) < rateHz_) {
        decimator_ = std::make_unique<radio::Decimator>(rateHz_, spanFor(options, rateHz_));
        rateHz_ = decimator_->outputRateHz();
        wide_.resize(kWidePiece);
        pending_.reserve(decimator_->maxOutput(kWidePiece));
    }
}

void BandInput::open(const Options& options)
{
    // The length is tested first so that std::equal does not run past the end of a short name. The
    // input's characters are lowered, so "SOAPY:" matches too.
    if (options.inputGiven && options.input.size() >= 6 &&
        std::equal(options.input.begin(), options.input.begin() + 6, "soapy:", [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == b;
        })) {
        soapy_ = std::make_unique<SoapySource>(
            options.input.substr(6), options.dialKhz ? *options.dialKhz * 1000.0 : 0.0,
            options.inputRateGiven ? options.inputRateHz : 0.0,
            options.spanHz != 0 ? options.spanHz : 192000.0, interruptFd_);
        rateHz_ = soapy_->rateHz();
        live_ = true;
        return;
    }
    if (options.input == "-") {
        raw_ = true;
        rateHz_ = options.inputRateHz;
        struct stat info {};
        live_ = ::fstat(0, &info) != 0 || !S_ISREG(info.st_mode);
        return;
    }
    if (!options.inputGiven || options.input.empty() || isDevice(options.input)) {
        // An absent or empty input means the default device; otherwise the 7 characters of the
        // prefix go, and "device:hw:1" opens "hw:1".
        const std::string device =
            options.inputGiven && !options.input.empty()
                ? options.input.substr(std::char_traits<char>::length(kDevicePrefix))
                : std::string("default");
        try {
            capture_ = std::make_unique<AlsaCapture>(device, options.inputRateHz, interruptFd_,
                                                     static_cast<unsigned>(channels_));
        } catch (const std::exception& e) {
            throw std::runtime_error(withSkimmerHint(e.what()));
        }
        rateHz_ = options.inputRateHz;
        live_ = true;
        return;
    }
    // Only the bare word is refused: a file of that name can still be read as "./demo".
    if (options.input == "demo")
        throw std::runtime_error("the skimmer reads a file, standard input ('-') or a capture "
                                 "device (device:NAME), not the demo");
    SF_INFO info{};
    path_ = options.input;
    struct stat status {};
    if (::stat(path_.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
        throw InputError("cannot read " + inQuotes(path_) + ": it is a folder, not an audio file");
    file_ = sf_open(options.input.c_str(), SFM_READ, &info);
    if (file_ == nullptr)
        throw InputError("cannot read '" + options.input + "': " + sf_strerror(nullptr));
    // The destructor does not run for an object whose constructor throws, so the open file has to
    // be closed here before the exception leaves.
    const auto refuse = [this](const std::string& message) {
        sf_close(file_);
        file_ = nullptr;
        throw InputError(message);
    };
    try {
        checkHeader(path_, info.samplerate, info.channels);
    } catch (const InputError& e) {
        refuse(e.what());
    }
    if (info.frames == 0)
        refuse("cannot read " + inQuotes(path_) + ": the file holds no audio (0 frames)");
    rateHz_ = info.samplerate;
    channels_ = static_cast<size_t>(info.channels);
    format_ = info.format;
    headerFrames_ = info.frames == SF_COUNT_MAX ? 0 : info.frames;
    if (iq_ && channels_ != 2)
        refuse("--iq needs a stereo input (I left, Q right); '" + options.input + "' has " +
               std::to_string(channels_) + " channel(s)");
}

// Defined here, where AlsaCapture and SoapySource are complete types, as their unique_ptr members
// need; the header only declares them.
BandInput::~BandInput()
{
    if (file_ != nullptr)
        sf_close(file_);
}

uint64_t BandInput::dropped() const
{
    return soapy_ ? soapy_->dropped() : 0;
}

size_t BandInput::read(radio::Iq* out, size_t count)
{
    if (!decimator_)
        return readInput(out, count);
    size_t done = 0;
    while (done < count) {
        if (pendingAt_ < pending_.size()) {
            const size_t n = std::min(count - done, pending_.size() - pendingAt_);
            std::copy_n(pending_.begin() + static_cast<std::ptrdiff_t>(pendingAt_), n, out + done);
            pendingAt_ += n;
            done += n;
            continue;
        }
        if (wideEnded_)
            break;
        // No more of the input than this read needs, so that live input is not held back.
        const auto needed = static_cast<size_t>(
            std::ceil(static_cast<double>(count - done) * inputRateHz_ / rateHz_));
        // With 2400000 Hz in, 192000 Hz out and 1000 samples still to give, needed is 12500 and
        // wanted 12501. If the decimator gives too few, or the cap of 65536 frames bites, the loop
        // comes round again.
        const size_t wanted = std::min(kWidePiece, needed + 1);
        const size_t got = readInput(wide_.data(), wanted);
        // The last, short piece is still decimated and handed out: the flag is looked at only once
        // pending_ is used up.
        wideEnded_ = got < wanted;
        // The first resize makes room for process() to write into, the second cuts pending_ to the
        // count it returned. Nothing unread is lost, as this point is reached only when the
        // earlier output has been consumed.
        pending_.resize(decimator_->maxOutput(got));
        pending_.resize(decimator_->process(wide_.data(), got, pending_.data()));
        pendingAt_ = 0;
    }
    return done;
}

size_t BandInput::readStdin(uint8_t* to, size_t wanted)
{
    size_t bytes = 0;
    while (bytes < wanted) {
        if (interruptFd_ >= 0 && !waitReadable(0, interruptFd_))
            break;
        const ssize_t n = ::read(0, to + bytes, wanted - bytes);
        if (n < 0 && errno == EINTR)
            continue;
        // A read error ends the input just as its real end does. EINTR has to be sorted out before
        // this, or a signal would cut the input short.
        if (n <= 0)
            break;
        bytes += static_cast<size_t>(n);
    }
    return bytes;
}

size_t BandInput::readInput(radio::Iq* out, size_t count)
{
    if (soapy_) {
        const size_t frames = soapy_->read(out, count);
        if (frames < count && damage_.empty())
            damage_ = soapy_->failure();
        if (lsb_)
            for (size_t f = 0; f < frames; ++f)
                out[f].q = -out[f].q;
        return frames;
    }
    if (raw_ && iq_) {
        const size_t frameBytes = iqFrameBytes(iqFormat_);
        rawBytes_.resize(count * frameBytes);
        // The division drops a frame cut off by the end of the input: with 4 bytes to a frame, 10
        // bytes make 2 frames.
        const size_t frames = readStdin(rawBytes_.data(), rawBytes_.size()) / frameBytes;
        convertIq(iqFormat_, rawBytes_.data(), frames, out, kLevelLimit);
        if (lsb_)
            for (size_t f = 0; f < frames; ++f)
                out[f].q = -out[f].q;
        return frames;
    }
    buffer_.resize(count * channels_);
    size_t frames = 0;
    if (capture_) {
        frames = capture_->read(buffer_.data(), count);
    } else if (raw_) {
        raw16_.resize(count * channels_);
        const size_t bytes =
            readStdin(reinterpret_cast<uint8_t*>(raw16_.data()), raw16_.size() * 2);
        frames = bytes / (2 * channels_);
        for (size_t i = 0; i < frames * channels_; ++i)
            buffer_[i] = static_cast<float>(raw16_[i]) / 32768.0f;
    } else {
        // After the end has been seen the file is not read again and later calls give 0 frames. A
        // negative count from libsndfile is taken as 0.
        if (!endSeen_)
            frames = static_cast<size_t>(std::max<sf_count_t>(
                sf_readf_float(file_, buffer_.data(), static_cast<sf_count_t>(count)), 0));
        framesRead_ += static_cast<int64_t>(frames);
        if (frames < count && !endSeen_) {
            endSeen_ = true;
            if (const std::string reason = endedEarlyBecause(
                    {file_, format_, headerFrames_, framesRead_, false, nullptr, path_});
                !reason.empty())
                damage_ = inQuotes(path_) + " ended early, truncated or corrupt (" + reason +
                          "): the audio before that was decoded";
        }
        for (size_t i = 0; i < frames * channels_; ++i) {
            const float x = buffer_[i];
            // Written as a negated range test because NaN fails every comparison and so lands here
            // too. 9.5 becomes 8, -20 becomes -8, and NaN or either infinity becomes 0.
            if (!(x >= -kLevelLimit && x <= kLevelLimit))
                buffer_[i] = !std::isfinite(x) ? 0.0f : x > 0.0f ? kLevelLimit : -kLevelLimit;
        }
    }
    for (size_t f = 0; f < frames; ++f) {
        const float* x = buffer_.data() + f * channels_;
        if (iq_) {
            out[f] = {x[0], lsb_ ? -x[1] : x[1]};
        } else {
            // The mean, not the sum, so that more channels do not raise the level: 0.5 and 0.1
            // give 0.3. With Q at zero there is no sideband to turn, so lsb_ plays no part here.
            float sum = 0.0f;
            for (size_t c = 0; c < channels_; ++c)
                sum += x[c];
            out[f] = {sum / static_cast<float>(channels_), 0.0f};
        }
    }
    return frames;
}

} // namespace host
