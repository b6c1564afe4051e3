#pragma once
// Spots: the callsigns a channel's text shows a station calling with, and the DX-cluster line
// that cluster software and skimmer networks read.
//
// A call is taken when the channel's recent text has it at least twice, once right after CQ,
// TEST or DE, and it looks like a call (CallRules). The type is CQ when a CQ came before it,
// TEST for a contest call, else DE.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skim {

class CountryPrefixes;

// What looks like a call, as amateurs send them: a base call, a prefix then the call area's
// digit and one to three letters ("K1ABC", "S51AB", "3DA0RU", 1x1 calls as "K1A"), four
// letters where the prefix is numbered for a special event ("DL50MARC"); after a slash, a
// portable mark (/P, /M, /MM, /AM, /QRP, /A, /digit) or a prefix (DL1ABC/EA8); before one, a
// prefix (EA8/DL1ABC, EA8/DL1ABC/P). With a country prefix list, the country's prefix (that
// beside the call where there is one) must be in the list, or the call listed whole. Without
// one, a rule of its own stands for the list: the base call's prefix is one of the single
// letters that are prefixes of their own (B, F, G, I, K, M, N, R, W), two letters, a letter and
// a digit, or a digit from 2 to 9 and a letter; none begins with Q.
class CallRules {
public:
    CallRules() = default;
    explicit CallRules(const CountryPrefixes& countries) : countries_(&countries) {}
    bool plausible(std::string_view word) const;

private:
    bool baseCall(std::string_view word) const;
    const CountryPrefixes* countries_ = nullptr;
};

bool plausibleCall(const std::string& word, const CallRules& rules = {});

// The words of text (upper case, separated by spaces), those the decoder ran together split
// where CQ, TEST, DE or a repeated call show the gaps it missed.
std::vector<std::string> splitWords(const std::string& text, const CallRules& rules = {});

struct HeardCall {
    std::string call;
    std::string type; // "CQ", "TEST" or "DE"
};

// The call the text (words in upper case, separated by spaces) shows most recently, if any.
std::optional<HeardCall> findCall(const std::string& text, const CallRules& rules = {});

// The two calls differ in one character at most (one changed, added or left out): on one
// channel, a decoding error of the call already heard rather than another station.
bool nearlySameCall(const std::string& a, const std::string& b);

// The characters changed, added or left out that turn one call into the other.
size_t callDistance(const std::string& a, const std::string& b);

// One channel's calls: every call-like word it has heard, counted, and the call it is taken to
// be. A call the text shows (findCall) is taken only when the channel has heard it more often
// than any call one or two characters from it: a busted copy of a station's call is rarer than
// the call, and the call, once heard more often, wins over a busted copy taken first. On a
// channel that has called CQ or TEST, a call heard three times is taken wherever it stands (in
// a fade, the misread troughs around it leave it seldom right after CQ, TEST or DE). A call after
// DE alone is taken only on a channel that has heard CQ or TEST: a station answering others, or
// calling into a pileup, sends its call twice and DE too, but never CQ (such spots were 14 % of all
// on realistic bands).
class ChannelCalls {
public:
    ChannelCalls() = default;
    explicit ChannelCalls(const CallRules& rules) : rules_(rules) {}
    // The channel's text has a new word at its end (recent ends with the space after it).
    // Returns the call heard, when the channel takes it as its call now or again.
    std::optional<HeardCall> heard(const std::string& recent);
    const std::string& call() const { return call_; }

private:
    CallRules rules_;
    std::map<std::string, int> tally_;
    std::string call_;
    bool calledCq_ = false;
    std::string lastCall_ = "CQ";
};

// The spots given, for the rule of one spot per station per repeat time unless its frequency
// moves: a call spotted again within repeatSeconds and movedHz is not due, nor a call one
// character from one another channel spotted there (a misread copy of it on a channel of its
// own; a channel's own new call is its correction).
class SpotMemory {
public:
    SpotMemory(double repeatSeconds, double movedHz)
        : repeatSeconds_(repeatSeconds), movedHz_(movedHz)
    {
    }
    // The call heard at hz at a time in seconds is to be spotted (and is remembered so).
    bool due(const std::string& call, double hz, double atSeconds, uint32_t channel);

private:
    struct Given {
        double hz = 0.0;
        double at = 0.0;
        uint32_t channel = 0;
    };
    double repeatSeconds_;
    double movedHz_;
    std::map<std::string, Given> given_;
};

// The characters of all channels in the order of their times in the input, whatever order the
// channels' processes report them in (which follows how the machine shares out its cores), so
// that the spot rules across channels (which channel's copy of a call is spotted, and when) are
// the same on every run. A character is let go once no channel can still report an earlier one:
// every channel not finished has reported up to its time, and channels yet to come begin
// later (a watermark). Of equal times, the lower channel's goes first.
class StreamOrder {
public:
    struct Glyph {
        double at; // seconds in the input
        uint32_t channel;
        uint8_t glyph;
    };
    // A channel begins at a time in the input: it reports nothing earlier.
    void open(uint32_t channel, double at)
    {
        channels_[channel].reached = at;
        channels_[channel].finished = false;
    }
    // A character of the channel's (its times never fall); the channel has reported up to it.
    void add(uint32_t channel, double at, uint8_t glyph);
    // The channel has reported everything before this time.
    void reached(uint32_t channel, double at);
    // The channel reports nothing more.
    void finish(uint32_t channel);
    // The characters before the watermark, in order: the least time the channels not finished
    // have reached, and no later than comingAt (before which no channel yet to come begins).
    std::vector<Glyph> take(double comingAt);
    // The watermark of the last take().
    double watermark() const { return watermark_; }
    // The channel has characters not yet taken.
    bool holds(uint32_t channel) const;

private:
    struct Channel {
        double reached = 0.0;
        bool finished = false;
        std::vector<Glyph> glyphs;
    };
    std::map<uint32_t, Channel> channels_;
    double watermark_ = 0.0;
};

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

} // namespace skim
