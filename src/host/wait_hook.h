#pragma once
// The host's part of the emulated PC's wait for the card (pc::Machine::setWaitHook), in the
// terminal program: in real time a sleep until the card or the terminal has news, the timing
// assist's keys, the receiver's report with --verbose, the screen and the keys at about 30
// frames a second, and the end of the run as at ESC on a quit signal, Ctrl+C or an output that
// is gone.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/audio/hardware_thread.h"
#include "host/audio/input.h"
#include "host/skim/station_links.h"
#include "host/terminal/terminal.h"
#include "pc/machine.h"
#include "skim/rig_dial.h"
#include "station/timing_assist.h"
#include "station/transcript.h"

namespace host {

// The host's lines below the screen: with the receiver, what it does (its RF with a dial, and
// whether the assist holds the timing), then the input and the card's rate; once a recording
// has ended, that it has.
std::string hostLine(const Input& input, uint32_t divisor, bool timingSet = false,
                     bool ended = false, const std::string& rf = "");

class WaitHook {
public:
    WaitHook(pc::Machine& machine, const Input& input, Terminal* terminal, HardwareThread* thread,
             bool verbose, bool assist, const station::Transcript* transcript,
             std::atomic<int>* quitSignal);

    void operator()();

    // The dial of the moment (rigctld's, or the one given), for the RF of the tone held.
    void followDial(const RigClient* rig, const std::optional<skim::Dial>& given);

private:
    std::string heldToneRf() const;
    void sleepForNews();
    void drawAndRead();
    void type(const std::vector<uint16_t>& keys);
    bool tuneReceiver(uint16_t key);
    void assistTiming();

    // At most once a second of audio, when what the receiver does has changed.
    void reportReceiver();

    pc::Machine& machine_;
    const Input& input_;
    Terminal* terminal_;
    HardwareThread* thread_;
    std::chrono::steady_clock::time_point nextFrame_ = std::chrono::steady_clock::now();
    bool quitTyped_ = false;
    bool verbose_;
    bool assist_;
    const station::Transcript* transcript_;
    std::atomic<int>* quitSignal_; // the signal (or Ctrl+C) that ended the run on the screen
    station::TimingAssist timing_;
    uint64_t nextReportMicros_ = 0;
    std::string lastReport_;
    const RigClient* rig_ = nullptr;
    std::optional<skim::Dial> givenDial_;
};

} // namespace host
