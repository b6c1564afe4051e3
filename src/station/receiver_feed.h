#pragma once
// The card's input through the receiver: a source's audio at its own rate, with the tone found,
// moved onto the card's signal rows, filtered and levelled (radio/receiver.h).
//
// The target is where the screen shows the signal rows, read from video memory as an operator
// reads it: the rows marked ">" in column 38 (their middle one is the signal row) and the stride
// in the status panel's "Skip" field. With the card's rate R, the signal row r and the stride s,
// the row is centred on (r + 1) R / (32 s) Hz.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pc/sample_source.h"
#include "radio/receiver.h"
#include "station/audio_source.h"

namespace station {

// What the screen says about the signal rows, or nothing where it says nothing readable.
struct SignalRows {
    uint32_t signalRow = 4; // the middle of the five signal rows
    uint32_t skip = 9;
};
SignalRows readSignalRows(const uint8_t* video, SignalRows last);
double rowCentreHz(const SignalRows& rows, double cardRateHz);

class ReceiverFeed final : public pc::SampleSource {
public:
    // video: the 4000 bytes of text video memory, read at every read().
    ReceiverFeed(std::unique_ptr<AudioSource> source, const radio::ReceiverSettings& settings,
                 const uint8_t* video);

    void setCardRate(uint32_t divisor) override;
    size_t read(uint8_t* samples, size_t count) override;

    // The operator's keys and the host line, from another thread than read() in real time.
    void jump(int direction);
    void nudge(double hertz);
    void tuneTo(double hertz);
    void tuneAuto();
    radio::ReceiverStatus status() const;
    SignalRows rows() const;

private:
    std::unique_ptr<AudioSource> source_;
    mutable std::mutex mutex_; // the receiver and the rows; never held while the source reads
    radio::Receiver receiver_;
    const uint8_t* video_;
    SignalRows rows_;
    double cardRateHz_ = 0.0;
    bool ended_ = false;
    std::vector<float> input_;
};

// "rx: 700 Hz > row 4 (789 Hz)  filter 40 Hz  +23 dB  20 WPM" (the tone heard, the signal row
// and its centre, the CW filter's width, the gain from the input to the card, the speed), or
// the search; at most about 60 characters.
std::string receiverLine(const radio::ReceiverStatus& status, const SignalRows& rows);

} // namespace station
