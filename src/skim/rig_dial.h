#pragma once
// The rig's dial, without I/O: rigctld's replies read, the sideband a mode listens on, the RF
// frequency of a tone heard at an audio (or I/Q) offset, and the dial as it was when a stretch of
// the input came in.
//
// rigctld's plain protocol is a command letter and a newline; `f` is answered by the frequency in
// Hz on a line of its own ("14025000"), `m` by the mode and the passband in Hz on two ("CW",
// "500"); a command that fails is answered by "RPRT -N" (hamlib's negative error code) alone.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace skim {

enum class Sideband { Upper, Lower };

struct Dial {
    double hz = 0.0;
    Sideband sideband = Sideband::Upper;
};

// The frequency of an `f` reply's line, in Hz (above 0); nothing for an RPRT line or anything
// else.
std::optional<double> parseFrequencyReply(std::string_view line);

// The error code of an "RPRT -N" line.
std::optional<int> parseErrorReply(std::string_view line);

// The sideband of one of hamlib's mode names: CW, USB and PKTUSB listen above the dial, CWR, LSB
// and PKTLSB below it. AM, FM and the rest say nothing of the side a tone's offset lies on (the
// sideband in force is kept).
std::optional<Sideband> sidebandOfMode(std::string_view mode);

// The RF frequency of a tone at offsetHz: from receiver audio, above the dial on the upper
// sideband and below it on the lower; from I/Q (its spectrum already turned the right way up as it
// was read), the dial plus the signed offset whatever the mode.
double rfHz(const Dial& dial, double offsetHz, bool iq);

// The dial as it was when each stretch of the input came in, so that a line or a spot made seconds
// later, after the operator has tuned, carries the frequency the station was heard on. Changes
// older than kKeptSamples before the latest are forgotten.
class DialTrack {
public:
    // From input sample `at` on (at never decreasing), the dial is `dial` (or none known).
    void note(uint64_t at, const std::optional<Dial>& dial);
    // The dial at input sample `at`: the last noted at or before it (the earliest kept if it is
    // older than them all).
    std::optional<Dial> at(uint64_t sample) const;
    std::optional<Dial> latest() const;

    static constexpr uint64_t kKeptSamples = 192000ull * 600; // ten minutes at the highest rate

private:
    struct Change {
        uint64_t at;
        std::optional<Dial> dial;
    };
    std::deque<Change> changes_;
};

} // namespace skim
