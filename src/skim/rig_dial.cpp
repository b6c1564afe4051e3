/*
 * Turns rigctld's text replies into the parts of a dial, and keeps a short history of dials by
 * input sample. The reply parsers and the mode lookup hold no state and give nullopt for what they
 * do not recognise. DialTrack keeps its changes in a deque: note() appends at the back and drops
 * old ones from the front, while at() searches it by halves, so samples must be noted in an order
 * that never falls.
 */
#include "skim/rig_dial.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <string>

namespace skim {

namespace {

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())) != 0)
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())) != 0)
        s.remove_suffix(1);
    return s;
}

bool sameDial(const std::optional<Dial>& a, const std::optional<Dial>& b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || (a->hz == b->hz && a->sideband == b->sideband);
}

} // namespace

std::optional<double> parseFrequencyReply(std::string_view line)
{
    line = trimmed(line);
    // strtod would take "inf", "0x..." and a locale's comma: only digits and one point here.
    if (line.empty() || line.size() > 24 ||
        !std::all_of(
            line.begin(), line.end(),
            [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.'; }) ||
        std::count(line.begin(), line.end(), '.') > 1)
        return std::nullopt;
    // By hand: the browser's C++ library has no from_chars for floating point. Whole digits
    // are exact in a double up to 2^53 (a dial in hertz has 11 at most).
    double hz = 0.0;
    // Digits after the point are gathered into hz like the others and counted in scale: "7030.5"
    // gives 70305 and 10, so 7030.5 after the division.
    double scale = 1.0;
    bool fraction = false;
    for (const char c : line) {
        if (c == '.') {
            fraction = true;
            continue;
        }
        hz = hz * 10.0 + (c - '0');
        if (fraction)
            scale *= 10.0;
    }
    hz /= scale;
    // A lone "." passes the checks above and is refused here as 0, as "0" is.
    if (!(hz > 0.0) || !std::isfinite(hz))
        return std::nullopt;
    return hz;
}

std::optional<int> parseErrorReply(std::string_view line)
{
    line = trimmed(line);
    constexpr std::string_view kReport = "RPRT ";
    if (line.substr(0, kReport.size()) != kReport)
        return std::nullopt;
    line.remove_prefix(kReport.size());
    int code = 0;
    // from_chars reads a minus sign, so "RPRT -1" gives -1; the comparison of end refuses a line
    // with anything after the number.
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), code);
    if (error != std::errc() || end != line.data() + line.size())
        return std::nullopt;
    return code;
}

std::optional<Sideband> sidebandOfMode(std::string_view mode)
{
    mode = trimmed(mode);
    for (const std::string_view upper : {"CW", "USB", "PKTUSB"})
        if (mode == upper)
            return Sideband::Upper;
    for (const std::string_view lower : {"CWR", "LSB", "PKTLSB"})
        if (mode == lower)
            return Sideband::Lower;
    return std::nullopt;
}

double rfHz(const Dial& dial, double offsetHz, bool iq)
{
    return dial.sideband == Sideband::Lower && !iq ? dial.hz - offsetHz : dial.hz + offsetHz;
}

void DialTrack::note(uint64_t at, const std::optional<Dial>& dial)
{
    if (!changes_.empty() && sameDial(changes_.back().dial, dial))
        return;
    // A second change at the same sample replaces the first, so the times in the deque strictly
    // rise.
    if (!changes_.empty() && changes_.back().at == at)
        changes_.back().dial = dial;
    else
        changes_.push_back({at, dial});
    // The one in force kKeptSamples back is kept; those before it are not needed.
    while (changes_.size() > 1 && changes_[1].at + kKeptSamples <= at)
        changes_.pop_front();
}

std::optional<Dial> DialTrack::at(uint64_t sample) const
{
    if (changes_.empty())
        return std::nullopt;
    // Finds the first change later than sample; the one before it is in force. With changes at 100
    // and 200, sample 150 gets the first and 200 the second.
    const auto after = std::upper_bound(changes_.begin(), changes_.end(), sample,
                                        [](uint64_t s, const Change& c) { return s < c.at; });
    return after == changes_.begin() ? changes_.front().dial : std::prev(after)->dial;
}

std::optional<Dial> DialTrack::latest() const
{
    return changes_.empty() ? std::nullopt : changes_.back().dial;
}

} // namespace skim
