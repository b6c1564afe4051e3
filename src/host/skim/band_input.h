#pragma once
// The skimmer's input as I/Q blocks: a file (any format libsndfile reads; stereo I/Q with --iq,
// else its channels averaged into the in-phase part), raw signed 16-bit little-endian samples
// on standard input (interleaved I and Q with --iq, in the --iq-format an SDR tool pipes), a
// capture device (the default one, or --input device:NAME; two channels with --iq) at
// --input-rate, or an SDR through SoapySDR (--input soapy:ARGS, tuned to --dial). With --lsb, I/Q's
// spectrum is turned back (Q negated) as it is read. Rates outside 1000..384000 Hz are refused but
// an SDR's I/Q, up to 3.2 MHz: I/Q faster than the span
// (--span) is decimated to it (radio::Decimator), and rateHz() is the span's. The channelizer's
// frames and the channels' decimation are laid out for 1000..384000.

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/audio/iq_format.h"
#include "host/cli/options.h"
#include "radio/decimator.h"
#include "radio/iq.h"

namespace host {

class AlsaCapture;
class SoapySource;

class BandInput {
public:
    // interruptFd (a WaitInterrupt's, or -1) ends a wait for standard input or the device as at
    // the end of the input. Throws std::runtime_error with a one-line reason for an input it
    // cannot read.
    BandInput(const Options& options, int interruptFd = -1);
    ~BandInput();
    BandInput(const BandInput&) = delete;
    BandInput& operator=(const BandInput&) = delete;

    // The rate read() gives: the input's, or the span it is decimated to.
    double rateHz() const { return rateHz_; }
    double inputRateHz() const { return inputRateHz_; }

    // The input comes as it happens, so its times are the clock's: a capture device, or
    // standard input that is not a regular file (a pipe from a recorder, a socket, a terminal).
    // A file, or a file redirected to standard input, is a recording: its times are positions.
    bool live() const { return live_; }

    // Up to count samples; fewer at the end.
    size_t read(radio::Iq* out, size_t count);
    // Once read has come to the end of a file: why it ended early (truncated or corrupt, as
    // the single-channel program's reader tells), or "" when it ended where its header says.
    const std::string& damage() const { return damage_; }
    // Samples the SDR lost before they were read (its overflows, or a read too late); from any
    // thread.
    uint64_t dropped() const;

    // Levels beyond this (18 dB above full scale, as the single-channel reader holds them)
    // are taken as it, and non-finite ones as silence.
    static constexpr float kLevelLimit = 8.0f;

private:
    void open(const Options& options);
    // read() before any decimation, at the input's rate.
    size_t readInput(radio::Iq* out, size_t count);
    // Bytes from standard input, up to wanted: fewer at its end, or once interruptFd_ ends
    // the wait.
    size_t readStdin(uint8_t* to, size_t wanted);

    bool iq_;
    bool lsb_;
    bool raw_ = false;
    bool live_ = false;
    int interruptFd_;
    SNDFILE* file_ = nullptr;
    std::unique_ptr<AlsaCapture> capture_;
    std::unique_ptr<SoapySource> soapy_;

    std::string path_;
    double rateHz_ = 0.0;
    size_t channels_ = 1;
    int format_ = 0;
    int64_t headerFrames_ = 0; // 0 when the header does not know
    int64_t framesRead_ = 0;
    bool endSeen_ = false;
    std::string damage_;
    std::vector<float> buffer_;
    std::vector<int16_t> raw16_;
    IqFormat iqFormat_ = IqFormat::S16;
    std::vector<uint8_t> rawBytes_;
    double inputRateHz_ = 0.0;
    std::unique_ptr<radio::Decimator> decimator_;
    std::vector<radio::Iq> wide_;    // input for the decimator
    std::vector<radio::Iq> pending_; // its output not yet read
    size_t pendingAt_ = 0;
    bool wideEnded_ = false;

    static constexpr size_t kWidePiece = 65536; // input frames decimated at once
};

} // namespace host
