#pragma once
// Scoring a decoded text against what a recording sent: the character error rate (edit distance
// over the characters sent), on the first characters only, or characters per minute of a
// recording that sent none.

#include <cstddef>
#include <string>
#include <vector>

#include "corpus/scenarios.h"

namespace corpus {

// The code points of a UTF-8 text with every run of white space made one space, and none at
// either end: the decoder's line breaks and double spaces are not errors.
std::u32string normalised(const std::string& utf8);

// The Levenshtein distance from reference to decoded, where the reference's first freePrefix
// characters cost nothing (neither they nor the decoded characters that line up with them or
// come before them), and with freeTail whatever the decoded text has after the best-matching
// point is not counted either.
size_t alignedEdits(const std::u32string& reference, size_t freePrefix,
                    const std::u32string& decoded, bool freeTail);

// Errors over characters for the error rates, decoded characters over seconds for the rate.
struct Tally {
    size_t errors = 0;
    size_t characters = 0;
    double seconds = 0.0;

    void add(const Tally& other)
    {
        errors += other.errors;
        characters += other.characters;
        seconds += other.seconds;
    }
    double percent() const
    {
        return characters == 0
                   ? 0.0
                   : 100.0 * static_cast<double>(errors) / static_cast<double>(characters);
    }
    double perMinute() const
    {
        return seconds > 0.0 ? static_cast<double>(errors) * 60.0 / seconds : 0.0;
    }
};

enum class Against {
    Wanted, // the first station's text
    Nearer, // the text of whichever station the decoded text is nearer to
};

Tally score(const Recording& recording, const std::string& decoded, Against against);

// The skimmer's output on a recording with no CW: its lines that are not blank, each a channel
// it opened on nothing, over the recording's seconds.
Tally scoreLines(const Recording& recording, const std::string& output);

// Whether the reader's arguments run the skimmer (--skim).
bool skims(const std::vector<std::string>& arguments);

} // namespace corpus
