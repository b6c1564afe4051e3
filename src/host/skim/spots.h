#pragma once
// Spots: the callsigns a channel's text shows a station calling with, and the DX-cluster line
// that cluster software and skimmer networks read.
//
// A call is taken when the channel's recent text has it at least twice, once right after CQ,
// TEST or DE, and it looks like a call: a prefix of one or two characters with a letter (or a
// digit then a letter), a digit, and a suffix of one to three letters ("K1ABC", "9A1AA",
// "DL2XYZ"). The type is CQ when a CQ came before it, TEST for a contest call, else DE.

#include <cstdint>
#include <optional>
#include <string>

namespace host {

bool plausibleCall(const std::string& word);

struct HeardCall {
    std::string call;
    std::string type; // "CQ", "TEST" or "DE"
};

// The call the text (words in upper case, separated by spaces) shows most recently, if any.
std::optional<HeardCall> findCall(const std::string& text);

// The two calls differ in one character at most (one changed, added or left out): on one
// channel, a decoding error of the call already heard rather than another station.
bool nearlySameCall(const std::string& a, const std::string& b);

struct Spot {
    std::string spotter; // the skimmer's call; "-#" is added as skimmers do
    double frequencyKhz;
    std::string call;
    int snrDb;
    int wpm;
    std::string type;
    int hour, minute; // UTC
};

// "DX de SKIMMER-#:  14025.3  K1ABC          CW    12 dB  24 WPM  CQ      1723Z": the frequency
// ends at column 24, the call begins at 27, the mode at 42, the SNR at 48, the speed at 55, the
// type at 63 and the time at 71 (columns counted from 1).
std::string spotLine(const Spot& spot);

} // namespace host
