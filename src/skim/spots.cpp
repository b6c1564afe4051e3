#include "skim/spots.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include "skim/country_prefixes.h"

namespace skim {

namespace {
bool isLetter(char c)
{
    return c >= 'A' && c <= 'Z';
}
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Writes text into line from the 1-based column on, widening the line with spaces.
void place(std::string& line, size_t column, const std::string& text)
{
    const size_t at = column - 1;
    if (line.size() < at + text.size())
        line.resize(at + text.size(), ' ');
    line.replace(at, text.size(), text);
}
} // namespace

namespace {
// How far back a call sent twice running may follow its CQ, TEST or DE, in words.
constexpr size_t kPairReachWords = 8;

// Marks after a call: portable, mobile, maritime and aeronautical mobile, low power, an
// alternative location, or another call area's digit.
bool portableMark(std::string_view part)
{
    static constexpr std::string_view kMarks[] = {"P", "M", "MM", "AM", "QRP", "A"};
    return (part.size() == 1 && isDigit(part[0])) ||
           std::find(std::begin(kMarks), std::end(kMarks), part) != std::end(kMarks);
}

// A prefix written beside a call ("EA8/", "/VE3"): letters and digits, a letter among them.
bool prefixShape(std::string_view part)
{
    return !part.empty() && part.size() <= 4 && part[0] != 'Q' &&
           std::all_of(part.begin(), part.end(),
                       [](char c) { return isLetter(c) || isDigit(c); }) &&
           std::any_of(part.begin(), part.end(), isLetter);
}
} // namespace

bool CallRules::baseCall(std::string_view word) const
{
    // From the end: the suffix's letters, the call area's digit, the prefix before it (which
    // may end in a digit of its own: S51AB, E73A, DL50MARC).
    size_t suffixAt = word.size();
    while (suffixAt > 0 && isLetter(word[suffixAt - 1]))
        --suffixAt;
    const size_t suffix = word.size() - suffixAt;
    if (suffix < 1 || suffixAt < 2 || !isDigit(word[suffixAt - 1]))
        return false;
    const std::string_view prefix = word.substr(0, suffixAt - 1);
    if (prefix[0] == 'Q' || !std::all_of(prefix.begin(), prefix.end(),
                                         [](char c) { return isLetter(c) || isDigit(c); }))
        return false;
    if (countries_ != nullptr) {
        // Special-event calls number their prefix and may have four letters.
        const size_t mostLetters = isDigit(prefix.back()) ? 4 : 3;
        return prefix.size() <= 4 && suffix <= mostLetters &&
               (isLetter(prefix[0]) || (prefix.size() > 1 && isLetter(prefix[1])));
    }
    if (prefix.size() > 2 || suffix > 3)
        return false;
    if (prefix.size() == 1)
        return std::strchr("BFGIKMNRW", prefix[0]) != nullptr;
    if (isLetter(prefix[0]))
        return true;
    // No series begins with 0 or 1.
    return prefix[0] >= '2' && isLetter(prefix[1]);
}

bool CallRules::plausible(std::string_view word) const
{
    if (countries_ != nullptr && word.find('/') != std::string_view::npos &&
        countries_->knowsWhole(word))
        return true;
    std::vector<std::string_view> parts;
    for (size_t from = 0;;) {
        const size_t slash = word.find('/', from);
        parts.push_back(word.substr(from, slash - from));
        if (slash == std::string_view::npos)
            break;
        from = slash + 1;
    }
    if (parts.size() > 3 ||
        std::any_of(parts.begin(), parts.end(), [](std::string_view p) { return p.empty(); }))
        return false;
    // Which part is the call, and which part names its country.
    std::string_view call;
    std::string_view country;
    if (parts.size() == 1) {
        call = country = parts[0];
    } else if (parts.size() == 2 && baseCall(parts[0]) && portableMark(parts[1])) {
        call = country = parts[0];
    } else if (parts.size() == 2 && baseCall(parts[0]) && prefixShape(parts[1])) {
        call = parts[0];
        country = parts[1];
    } else if (prefixShape(parts[0]) && baseCall(parts[1]) &&
               (parts.size() == 2 || portableMark(parts[2]))) {
        call = parts[1];
        country = parts[0];
    } else {
        return false;
    }
    if (!baseCall(call))
        return false;
    return countries_ == nullptr || countries_->knows(country);
}

bool plausibleCall(const std::string& word, const CallRules& rules)
{
    return rules.plausible(word);
}

namespace {
// A word that may hold several run together, as a decoder gives them when it misses the word
// gaps ("CQCQDEK1ABCK1ABC"): CQ, TEST and DE at its start are words of their own; then the rest
// is a call when it looks like one whole, or begins with a call followed by itself (the
// shortest such), or is a call and K.
void splitRunTogether(std::string word, std::vector<std::string>& words, const CallRules& rules)
{
    while (!word.empty()) {
        bool found = false;
        for (const char* keyword : {"CQ", "TEST", "DE"}) {
            const size_t n = std::strlen(keyword);
            if (word.size() > n && word.compare(0, n, keyword) == 0) {
                words.push_back(keyword);
                word.erase(0, n);
                found = true;
                break;
            }
        }
        if (found)
            continue;
        // A call run into its own repeat, whether or not the two look like one call whole
        // ("W1WW1W" has the form of a special-event call; no call is a word twice over).
        const size_t half = word.size() / 2;
        if (word.size() % 2 == 0 && half >= 3 && word.compare(0, half, word, half, half) == 0 &&
            rules.plausible(word.substr(0, half))) {
            words.push_back(word.substr(0, half));
            word.erase(0, half);
            continue;
        }
        if (rules.plausible(word))
            break;
        size_t length = 0;
        for (size_t n = 3; n <= std::min<size_t>(7, word.size() / 2) && length == 0; ++n)
            if (rules.plausible(word.substr(0, n)) && word.compare(n, n, word, 0, n) == 0)
                length = n;
        if (length == 0 && word.size() > 1 && word.back() == 'K' &&
            rules.plausible(word.substr(0, word.size() - 1)))
            length = word.size() - 1;
        if (length == 0)
            break;
        words.push_back(word.substr(0, length));
        word.erase(0, length);
    }
    if (!word.empty())
        words.push_back(word);
}
} // namespace

std::vector<std::string> splitWords(const std::string& text, const CallRules& rules)
{
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;)
        splitRunTogether(w, words, rules);
    return words;
}

std::optional<HeardCall> findCall(const std::string& text, const CallRules& rules)
{
    const std::vector<std::string> words = splitWords(text, rules);
    const auto keyword = [](const std::string& w) { return w == "CQ" || w == "TEST" || w == "DE"; };
    for (size_t i = words.size(); i-- > 1;) {
        const std::string& w = words[i];
        const std::string& before = words[i - 1];
        if (!rules.plausible(w))
            continue;
        // Or the call sent twice running and ended as a call is (K, or the next CQ), after a
        // CQ, TEST or DE a few words back: in a fade the word before it is often misread. Not
        // a call followed by DE (the station called).
        size_t from = i;
        if (!keyword(before)) {
            if (before != w || i + 1 >= words.size() ||
                (words[i + 1] != "K" && words[i + 1] != "CQ" && words[i + 1] != "TEST"))
                continue;
            from = i - 1;
            bool called = false;
            for (size_t j = from; j-- > 0 && from - j <= kPairReachWords && !called;)
                called = keyword(words[j]);
            if (!called)
                continue;
        }
        size_t times = 0;
        for (const std::string& o : words)
            times += o == w ? 1u : 0u;
        if (times < 2)
            continue;
        std::string type = "DE";
        const size_t reach = from == i ? 4 : kPairReachWords;
        for (size_t j = from; j-- > 0 && from - j <= reach;) {
            if (words[j] == "TEST") {
                type = "TEST";
                break;
            }
            if (words[j] == "CQ") {
                type = "CQ";
                break;
            }
        }
        return HeardCall{w, type};
    }
    return std::nullopt;
}

bool nearlySameCall(const std::string& a, const std::string& b)
{
    return callDistance(a, b) <= 1;
}

size_t callDistance(const std::string& a, const std::string& b)
{
    // Levenshtein's, a row at a time.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] =
                std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

namespace {
// Calls closer than this are taken as one station's, one of them busted.
constexpr size_t kBustedDistance = 2;
// A call is taken once heard this often, and more often than any call one or two characters
// from it. A lead of two over a copy one off (a dit read as a dah, the common bust) kept such a
// copy from winning a channel's first transmission, but in fades the call itself is seldom
// heard clean more than twice: on six realistic bands a lead of one spotted 5 more stations of
// 550 for 1 more busted spot of 465.
constexpr int kLeastTimes = 2;
// A call heard this often on a channel that has called CQ or TEST is taken wherever it stands.
constexpr int kTallyTimes = 3;

} // namespace

std::optional<HeardCall> ChannelCalls::heard(const std::string& recent)
{
    // The last word: between the space at the end and the one before it.
    const size_t end = recent.find_last_not_of(' ');
    if (end == std::string::npos)
        return std::nullopt;
    const size_t begin = recent.find_last_of(' ', end);
    const size_t from = begin == std::string::npos ? 0 : begin + 1;
    std::string last;
    for (const std::string& w : splitWords(recent.substr(from, end + 1 - from), rules_)) {
        last.clear();
        if (rules_.plausible(w)) {
            ++tally_[w];
            last = w;
        }
        if (w == "CQ" || w == "TEST")
            lastCall_ = w;
        calledCq_ = calledCq_ || w == "CQ" || w == "TEST";
    }
    std::optional<HeardCall> call = findCall(recent, rules_);
    if (!call && calledCq_ && !last.empty() && tally_[last] >= kTallyTimes)
        call = HeardCall{last, lastCall_};
    if (!call || (call->type == "DE" && !calledCq_))
        return std::nullopt;
    const int times = tally_[call->call];
    if (times < kLeastTimes)
        return std::nullopt;
    for (const auto& [other, count] : tally_) {
        if (other == call->call)
            continue;
        const size_t d = callDistance(other, call->call);
        if (d <= kBustedDistance && count >= times)
            return std::nullopt;
    }
    call_ = call->call;
    return call;
}

bool SpotMemory::due(const std::string& call, double hz, double atSeconds, uint32_t channel)
{
    for (const auto& [other, given] : given_) {
        if (atSeconds - given.at >= repeatSeconds_ || std::abs(hz - given.hz) >= movedHz_)
            continue;
        if (other == call || (given.channel != channel && nearlySameCall(other, call)))
            return false;
    }
    given_[call] = {hz, atSeconds, channel};
    return true;
}

void StreamOrder::add(uint32_t channel, double at, uint8_t glyph)
{
    Channel& c = channels_[channel];
    c.glyphs.push_back({at, channel, glyph});
    c.reached = std::max(c.reached, at);
}

void StreamOrder::reached(uint32_t channel, double at)
{
    Channel& c = channels_[channel];
    c.reached = std::max(c.reached, at);
}

void StreamOrder::finish(uint32_t channel)
{
    channels_[channel].finished = true;
}

std::vector<StreamOrder::Glyph> StreamOrder::take(double comingAt)
{
    double mark = comingAt;
    for (const auto& [id, c] : channels_)
        if (!c.finished)
            mark = std::min(mark, c.reached);
    watermark_ = mark;
    // Strictly before it: a character at the very time a channel has reached may still come.
    std::vector<Glyph> out;
    for (auto it = channels_.begin(); it != channels_.end();) {
        std::vector<Glyph>& glyphs = it->second.glyphs;
        size_t n = 0;
        while (n < glyphs.size() && glyphs[n].at < mark)
            ++n;
        out.insert(out.end(), glyphs.begin(), glyphs.begin() + static_cast<std::ptrdiff_t>(n));
        glyphs.erase(glyphs.begin(), glyphs.begin() + static_cast<std::ptrdiff_t>(n));
        if (it->second.finished && glyphs.empty())
            it = channels_.erase(it);
        else
            ++it;
    }
    // Each channel's own are in order already; the channels' id order breaks ties.
    std::stable_sort(out.begin(), out.end(), [](const Glyph& a, const Glyph& b) {
        return a.at < b.at || (a.at == b.at && a.channel < b.channel);
    });
    return out;
}

bool StreamOrder::holds(uint32_t channel) const
{
    const auto it = channels_.find(channel);
    return it != channels_.end() && !it->second.glyphs.empty();
}

std::string spotLine(const Spot& spot)
{
    std::string line = "DX de " + spot.spotter + "-#:";
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", spot.frequencyKhz);
    const std::string frequency = text;
    // The frequency ends at column 24, with at least one space before it.
    if (line.size() + 1 + frequency.size() <= 24)
        place(line, size_t{25} - frequency.size(), frequency);
    else
        line += " " + frequency;
    const size_t shift = line.size() > 24 ? line.size() - 24 : 0; // a long spotter's call
    place(line, 27 + shift, spot.call);
    place(line, std::max(42 + shift, line.size() + 2), "CW");
    std::snprintf(text, sizeof text, "%2d dB", spot.snrDb);
    place(line, 48 + shift, text);
    std::snprintf(text, sizeof text, "%2d WPM", spot.wpm);
    place(line, 55 + shift, text);
    place(line, 63 + shift, spot.type);
    std::snprintf(text, sizeof text, "%02d%02dZ", spot.hour, spot.minute);
    place(line, 71 + shift, text);
    return line;
}

} // namespace skim
