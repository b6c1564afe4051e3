/*
 * Scores decoded text against what a recording sent. Both texts are first normalised, then a
 * row-by-row edit distance counts the errors, with a station's preamble free of charge. A
 * recording that sent nothing is scored by counting decoded characters, or output lines for the
 * skimmer, over its seconds. Errors, characters and seconds stay separate in a Tally, so rates are
 * worked out only when asked for.
 */
#include "corpus/scoring.h"

#include <algorithm>
#include <vector>

namespace corpus {

std::u32string normalised(const std::string& utf8)
{
    std::u32string result;
    bool space = false;
    for (size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        const size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        // The mask keeps the lead byte's payload: 0x1F for two bytes, 0x0F for three, 0x07 for
        // four.
        auto value = static_cast<char32_t>(length == 1 ? c : c & (0x7Fu >> length));
        for (size_t k = 1; k < length && i + k < utf8.size(); ++k)
            value = (value << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += length;
        if (value == U' ' || value == U'\n' || value == U'\r' || value == U'\t') {
            // The space is only remembered here and written before the next visible character, so
            // leading and trailing runs vanish: " A  B " becomes "A B".
            space = !result.empty();
            continue;
        }
        if (space)
            result += U' ';
        space = false;
        result += value;
    }
    return result;
}

size_t alignedEdits(const std::u32string& reference, size_t freePrefix,
                    const std::u32string& decoded, bool freeTail)
{
    // cost[j]: the cheapest way to turn reference[0, i) into decoded[0, j), one row i at a time.
    std::vector<size_t> previous(decoded.size() + 1);
    std::vector<size_t> current(decoded.size() + 1);
    // Decoded characters cost nothing until the whole prefix is consumed. With freePrefix 4, rows
    // 0 to 3 insert free and row 4 onwards pays 1.
    const auto insertion = [&](size_t i) -> size_t { return i < freePrefix ? 0 : 1; };
    previous[0] = 0;
    for (size_t j = 1; j <= decoded.size(); ++j)
        previous[j] = previous[j - 1] + insertion(0);
    for (size_t i = 1; i <= reference.size(); ++i) {
        const size_t paid = i - 1 < freePrefix ? 0 : 1; // deleting or changing reference[i - 1]
        current[0] = previous[0] + paid;
        for (size_t j = 1; j <= decoded.size(); ++j) {
            const size_t change = reference[i - 1] == decoded[j - 1] ? 0 : paid;
            current[j] = std::min(
                {previous[j] + paid, current[j - 1] + insertion(i), previous[j - 1] + change});
        }
        // After the swap the finished row is in previous, which also holds the answer when the
        // reference is empty.
        std::swap(previous, current);
    }
    // For "AB" against "ABXY" the last row ends 0, 1, 2: a free tail gives 0, otherwise 2.
    return freeTail ? *std::min_element(previous.begin(), previous.end()) : previous.back();
}

namespace {

Tally scoreStation(const Station& station, const std::u32string& decoded, Measure measure)
{
    Tally t;
    const std::u32string text = normalised(station.text);
    if (measure == Measure::FirstCharacters) {
        const std::u32string first = text.substr(0, kFirstCharacters);
        t.errors = alignedEdits(first, 0, decoded, true);
        t.characters = first.size();
        return t;
    }
    const std::u32string preamble =
        station.preamble.empty() ? std::u32string() : normalised(station.preamble) + U' ';
    // The free prefix includes the joining space.
    t.errors = alignedEdits(preamble + text, preamble.size(), decoded, false);
    t.characters = text.size();
    return t;
}

} // namespace

Tally score(const Recording& recording, const std::string& decoded, Against against)
{
    const std::u32string text = normalised(decoded);
    // This must come before stations.at(0), which throws when there are no stations.
    if (recording.measure == Measure::CharactersPerMinute) {
        Tally t;
        t.errors = static_cast<size_t>(
            std::count_if(text.begin(), text.end(), [](char32_t c) { return c != U' '; }));
        t.seconds = recording.seconds;
        return t;
    }
    if (recording.joined) {
        Station all = recording.stations.at(0);
        all.text = joinedText(recording);
        return scoreStation(all, text, recording.measure);
    }
    if (recording.nearer)
        against = Against::Nearer;
    Tally best = scoreStation(recording.stations.at(0), text, recording.measure);
    if (against == Against::Nearer)
        for (size_t i = 1; i < recording.stations.size(); ++i) {
            const Tally t = scoreStation(recording.stations[i], text, recording.measure);
            // Percentages are compared because texts may differ in length; a tie keeps the earlier
            // station.
            if (t.percent() < best.percent())
                best = t;
        }
    return best;
}

Tally scoreLines(const Recording& recording, const std::string& output)
{
    Tally t;
    t.seconds = recording.seconds;
    bool blank = true;
    for (const char c : output) {
        if (c == '\n') {
            t.errors += blank ? 0u : 1u;
            blank = true;
        } else if (c != ' ' && c != '\t' && c != '\r') {
            blank = false;
        }
    }
    // Counts a last line that has no newline.
    t.errors += blank ? 0u : 1u;
    return t;
}

bool skims(const std::vector<std::string>& arguments)
{
    return std::find(arguments.begin(), arguments.end(), "--skim") != arguments.end();
}

} // namespace corpus
