#pragma once
// The skimmer's output lines, and their pieces: times, as positions in a recording or as the
// UTC clock for live input, frequencies, and JSON strings. Each line is returned with its
// newline, as it is written.

#include <string>

#include "station/utc_clock.h" // utcStamp, the live lines' time

namespace skim {

// The UTC hour and minute of a time since the epoch.
struct HourMinute {
    int hour = 0;
    int minute = 0;
};
HourMinute utcHourMinute(double epochSeconds);

// A JSON string literal of UTF-8 text: quotes and backslashes escaped, control characters as
// \u00XX.
std::string jsonString(const std::string& s);

// Where the lines' times come from: live input's UTC clock, from the clock time of its first
// sample; else the position in the recording.
struct InputClock {
    bool live = false;
    double startUtc = 0.0; // seconds since the epoch
};

// A time in the input (seconds from its start) as JSON: a UTC stamp as a string for live input,
// else the seconds ("12.3").
std::string jsonTime(const InputClock& clock, double at);
// The time column of a text line, with the two spaces after it.
std::string lineStamp(const InputClock& clock, double at);
// A spot's hour and minute: live input's UTC, a recording's position in hours and minutes.
HourMinute spotTime(const InputClock& clock, double at);

// A frequency as the band map and the messages name it: RF in kHz with a dial ("7025.10 kHz"),
// else the input's in hertz ("700.0 Hz").
std::string frequencyLabel(double hz, bool rf);

// What a line says of its channel, as of its last character.
struct LineFigures {
    double hz = 0.0; // RF with a dial, else the input's
    bool rf = false;
    long wpm = 0;
    double snrDb = 0.0;
};

// "00:01:02.3  7025.10  24 WPM  +12 dB  CQ CQ DE K1ABC" (stamp as lineStamp gives it, or "").
std::string textLine(const std::string& stamp, const LineFigures& figures, const std::string& text);
// {"time": T, "freq_hz": F, "wpm": W, "snr_db": S, "text": "...", "call": "K1ABC" or null};
// time is jsonTime's.
std::string jsonLine(const std::string& time, const LineFigures& figures, const std::string& text,
                     const std::string& call);
// {"time": T, "freq_hz": F, "spot": "K1ABC", "type": "CQ", "snr_db": S, "wpm": W}: --json's
// spot line (the broker's carries more: spot_json.h).
std::string jsonSpotLine(const std::string& time, double hz, const std::string& call,
                         const std::string& type, double snrDb, long wpm);

} // namespace skim
