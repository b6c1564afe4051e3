#pragma once
// Decoding a family of the corpus with the real program and holding its rows to limits, for the
// accuracy tests.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "corpus/runner.h"
#include "corpus/scenarios.h"
#include "corpus/scoring.h"
#include "support/scratch_dir.h"

namespace accuracy {

// A fresh folder for one family's recordings, removed afterwards.
class Scratch : public testsupport::ScratchDir {
public:
    Scratch() : testsupport::ScratchDir("accuracy") {}
};

// Decodes every recording of the family with the program's arguments (and each recording's own
// after them) and tallies each row: with --skim on recordings with no CW, lines a minute.
inline std::map<std::string, corpus::Tally>
measure(corpus::Family family, int seeds, const std::string& arguments,
        corpus::Against against = corpus::Against::Wanted)
{
    corpus::Options options;
    options.seeds = seeds;
    const std::vector<corpus::Recording> recordings = corpus::recordings(family, options);
    const Scratch scratch;
    constexpr uint32_t kRateHz = 8000;
    const unsigned jobs = corpus::defaultJobs();
    corpus::parallelFor(recordings.size(), jobs, [&](size_t i) {
        corpus::writeRecording(recordings[i], scratch.path(), kRateHz);
    });
    std::vector<corpus::Run> runs;
    for (const corpus::Recording& r : recordings) {
        std::vector<std::string> words = corpus::splitArguments(arguments);
        for (const std::string& w : corpus::splitArguments(r.arguments))
            words.push_back(w);
        runs.push_back({(scratch.path() / r.file).string(), words, "", "", -1});
    }
    corpus::runAll(MORSECARD_BINARY, runs, jobs);
    std::map<std::string, corpus::Tally> rows;
    bool reported = false;
    for (size_t i = 0; i < runs.size(); ++i) {
        if (runs[i].exitCode != 0 && !reported) {
            ADD_FAILURE() << "morsecard " << arguments << " on " << recordings[i].file
                          << " exited with " << runs[i].exitCode << ": " << runs[i].errors;
            reported = true;
        }
        const bool lines = recordings[i].measure == corpus::Measure::CharactersPerMinute &&
                           corpus::skims(runs[i].arguments);
        rows[recordings[i].row].add(lines ? corpus::scoreLines(recordings[i], runs[i].decoded)
                                          : corpus::score(recordings[i], runs[i].decoded, against));
    }
    return rows;
}

inline std::string described(const corpus::Tally& t)
{
    return std::to_string(t.errors) + " errors in " + std::to_string(t.characters) + " characters";
}

struct Limit {
    const char* row;
    double maxPercent;
};

inline void expectWithin(const std::map<std::string, corpus::Tally>& rows,
                         const std::vector<Limit>& limits)
{
    for (const Limit& limit : limits) {
        ASSERT_EQ(rows.count(limit.row), 1u) << limit.row;
        const corpus::Tally& t = rows.at(limit.row);
        EXPECT_LE(t.percent(), limit.maxPercent) << limit.row << ": " << described(t);
    }
}

// The same for decoded characters a minute of a family with no CW.
inline void expectPerMinuteWithin(const std::map<std::string, corpus::Tally>& rows,
                                  const std::vector<Limit>& limits)
{
    for (const Limit& limit : limits) {
        ASSERT_EQ(rows.count(limit.row), 1u) << limit.row;
        const corpus::Tally& t = rows.at(limit.row);
        EXPECT_LE(t.perMinute(), limit.maxPercent)
            << limit.row << ": " << t.errors << " characters in " << t.seconds << " s";
    }
}

} // namespace accuracy
