// cer: the reader's character error rate on families of generated CW recordings, as markdown
// tables with one column per set of the reader's arguments.
//
//   cer [FAMILY... | white | real | all] [--variant NAME=ARGS]... [--seeds 3] [--seconds 60]
//       [--rate 8000] [--jobs N] [--keep DIR] [--morsecard PATH]
//   cer corpus DIR [FAMILY...] [--seeds 3] [--seconds 60] [--rate 8000] [--jobs N]
//
// white: the eight white-noise families; real: the six real-station ones (each recording with
// its own rate and format where it says, otherwise --rate and float WAV); all: the fourteen.
// The families and their recordings are those of tools/corpus/scenarios.h; the accuracy tests
// use the same ones. Each recording is decoded by the real program once per variant; the error
// rate is the edit distance between the text sent and the text decoded, over the length of the
// text sent, pooled over the recordings of a cell.

#include <CLI/CLI.hpp>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "corpus/runner.h"
#include "corpus/scenarios.h"
#include "corpus/scoring.h"

namespace {

// One table column. The arguments stay a single string here and are split by
// corpus::splitArguments at each use: once to build a run, and again in printTable to see whether
// the variant skims.
struct Variant {
    std::string name;
    std::string arguments;
};

// The folder of this program, where the build puts morsecard too.
std::string besideThisProgram(const std::string& name)
{
    // The error_code overload reports a failed read of the link through its argument instead of
    // throwing. The bare name, without a folder, is then the result.
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? name : (self.parent_path() / name).string();
}

// The rows and groups of a family in the order its recordings list them.
std::vector<std::string> inOrder(const std::vector<const corpus::Recording*>& recordings,
                                 bool groups)
{
    // A linear search keeps the order of first appearance, which a sorted set would lose: rows
    // listed as B, A, B come out as B, A.
    std::vector<std::string> names;
    for (const corpus::Recording* r : recordings) {
        const std::string& name = groups ? r->group : r->row;
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    }
    return names;
}

// One markdown table: a row per row of the family, a column per variant; group empty = all.
void printTable(const std::vector<const corpus::Recording*>& recordings,
                const std::vector<Variant>& variants,
                const std::map<const corpus::Recording*, std::vector<std::string>>& decoded,
                const std::string& group, corpus::Against against)
{
    // The first recording's measure decides the heading and units of the whole table, so the list
    // must not be empty and its recordings should share one measure.
    const bool rate = recordings.front()->measure == corpus::Measure::CharactersPerMinute;
    std::printf("| %s | %s |", rate ? "background" : "row", rate ? "minutes" : "characters");
    for (const Variant& v : variants)
        std::printf(" %s |", v.name.c_str());
    std::printf("\n|---|---|");
    for (size_t v = 0; v < variants.size(); ++v)
        std::printf("---|");
    std::printf("\n");
    // Rows come from all the recordings, even when a group is given. A row without a recording in
    // that group is still printed, with empty tallies.
    for (const std::string& row : inOrder(recordings, false)) {
        // Indexed like the variants and like each recording's list of outputs. The three must keep
        // the same order, or results land in the wrong column.
        std::vector<corpus::Tally> tallies(variants.size());
        for (const corpus::Recording* r : recordings) {
            if (r->row != row || (!group.empty() && r->group != group))
                continue;
            for (size_t v = 0; v < variants.size(); ++v) {
                const std::string& output = decoded.at(r)[v];
                // With no CW, a skimmer's every line is a channel opened on nothing.
                const bool lines =
                    rate && corpus::skims(corpus::splitArguments(variants[v].arguments));
                // Adding up tallies before taking a rate pools the cell: 1 error in 10 characters
                // and 9 in 90 give 10 in 100, weighted by length and not an average of
                // percentages.
                tallies[v].add(lines ? corpus::scoreLines(*r, output)
                                     : corpus::score(*r, output, against));
            }
        }
        // The size of the sample is read from the first variant's tally, so there must be at least
        // one variant; main adds a default one if none was given. A cell of 180 seconds shows as 3
        // minutes.
        if (rate)
            std::printf("| %s | %.0f |", row.c_str(), tallies[0].seconds / 60.0);
        else
            std::printf("| %s | %zu |", row.c_str(), tallies[0].characters);
        for (const corpus::Tally& t : tallies)
            std::printf(" %.1f |", rate ? t.perMinute() : t.percent());
        std::printf("\n");
    }
}

// Prints the heading of one family and then one or more tables from the same decoded outputs, so
// another table costs no further run of the reader.
void printFamily(corpus::Family family, const corpus::Options& options,
                 const std::vector<const corpus::Recording*>& recordings,
                 const std::vector<Variant>& variants,
                 const std::map<const corpus::Recording*, std::vector<std::string>>& decoded)
{
    std::printf("\n### %s\n\n%s.\n", std::string(corpus::familyName(family)).c_str(),
                corpus::describe(family, options).c_str());
    const std::vector<std::string> groups = inOrder(recordings, true);
    // With a single group, a table per group would only repeat the main one.
    const bool pooled = groups.size() > 1;
    const char* what = family == corpus::Family::Quiet || family == corpus::Family::NoCw
                           ? "Decoded characters per minute (a --skim variant: lines per minute)"
                       : family == corpus::Family::Start ? "CER in % on the first characters"
                                                         : "CER in %";
    // The same outputs are scored twice, against different references: the first table counts
    // copying the other station as errors, while the second accepts whichever text is closer.
    if (family == corpus::Family::Qrm) {
        std::printf("\n%s against the wanted station's text:\n\n", what);
        printTable(recordings, variants, decoded, "", corpus::Against::Wanted);
        std::printf("\n%s against the nearer of the two texts:\n\n", what);
        printTable(recordings, variants, decoded, "", corpus::Against::Nearer);
        return;
    }
    std::printf("\n%s%s:\n\n", what, pooled ? ", speeds pooled" : "");
    printTable(recordings, variants, decoded, "", corpus::Against::Wanted);
    // Only this family is broken down further, and only if it has several groups.
    if (family != corpus::Family::Snr || !pooled)
        return;
    // An empty group means all recordings to printTable, so a group's name has to be non-empty to
    // select anything.
    for (const std::string& g : groups) {
        std::printf("\n%s, %s:\n\n", what, g.c_str());
        printTable(recordings, variants, decoded, g, corpus::Against::Wanted);
    }
}

} // namespace

// Checks the arguments first, then writes the recordings, runs the reader on them, verifies every
// run and only then prints. Returns 0 on success and 2 for bad arguments or a failure caught
// below; CLI11 supplies the code for its own parse errors.
int main(int argc, char** argv)
{
    CLI::App app{"cer: the reader's character error rate on families of generated CW recordings, "
                 "as markdown tables (one column per variant). FAMILY: the white-noise ones snr, "
                 "pitch, level, speed, qrm, drift, quiet, start; the real-station ones rig (IF "
                 "filters, AGC, hum), recorder (rates, 8-bit, MP3, Ogg, levels), path (fading, "
                 "flutter, static), sender (hand-sent, weights, Farnsworth, bug, chirp, fast), "
                 "band (strong neighbours, two stations, a QSO), nocw (speech, FM voice, hum, a "
                 "rig's noise); or the groups white, real, all (the default). 'cer corpus DIR "
                 "[FAMILY...]' only writes the recordings under DIR (32-bit float WAV at --rate; "
                 "a real-station recording in its own format and rate), with DIR/manifest.tsv "
                 "(file, family, row, group, measure, seconds, rate, per station tone, drift, "
                 "WPM, start, unscored preamble and text, then format, bit rate, the reader's "
                 "extra arguments, what it is scored against and the scored text), for other "
                 "decoders."};
    std::vector<std::string> what;
    std::vector<std::string> variantTexts;
    // Set before the option is added, because capture_default_str copies the value at that moment
    // into the help text.
    std::string morsecard = besideThisProgram("morsecard");
    std::string keep;
    uint32_t rateHz = 8000;
    unsigned jobs = corpus::defaultJobs();
    corpus::Options options;
    app.add_option("what", what, "Families to measure, or: corpus DIR [FAMILY...]");
    app.add_option("--variant", variantTexts,
                   "NAME=ARGS: a column, the reader run with these extra arguments (repeatable; "
                   "default one column 'default' without arguments)");
    app.add_option("--morsecard", morsecard, "The reader to run")->capture_default_str();
    app.add_option("--seeds", options.seeds,
                   "Recordings per cell and speed (start: four times as many short ones)")
        ->capture_default_str()
        ->check(CLI::Range(1, 100));
    app.add_option("--seconds", options.fileSeconds,
                   "Length of a recording in seconds (start: as long as its five groups need)")
        ->capture_default_str()
        ->check(CLI::Range(20.0, 600.0));
    app.add_option("--rate", rateHz, "Sample rate of the recordings in Hz")
        ->capture_default_str()
        ->check(CLI::Range(6000u, 192000u));
    app.add_option("--jobs", jobs, "Recordings written and runs of the reader at once")
        ->capture_default_str()
        ->check(CLI::Range(1u, 256u));
    app.add_option("--keep", keep, "Write the recordings into this folder and keep them there");
    CLI11_PARSE(app, argc, argv);

    bool corpusOnly = false;
    std::string folderName = keep;
    // The word counts as a command only in first place; further on it is looked up as a family's
    // name.
    if (!what.empty() && what.front() == "corpus") {
        if (what.size() < 2) {
            std::fprintf(stderr, "cer: corpus needs a folder\n");
            return 2;
        }
        corpusOnly = true;
        // The folder named here replaces the one from --keep.
        folderName = what[1];
        // Drops the command and the folder so that only families remain. The size check above
        // makes this range valid.
        what.erase(what.begin(), what.begin() + 2);
    }
    std::vector<corpus::Family> families;
    // Adds a family once, so overlapping names such as "all white" are harmless. A second entry
    // would list its recordings twice, count them twice in each cell and print the family twice.
    const auto adopt = [&families](corpus::Family f) {
        if (std::find(families.begin(), families.end(), f) == families.end())
            families.push_back(f);
    };
    for (const std::string& name : what) {
        const std::vector<corpus::Family>* group = name == "all"     ? &corpus::allFamilies()
                                                   : name == "white" ? &corpus::whiteFamilies()
                                                   : name == "real"  ? &corpus::realFamilies()
                                                                     : nullptr;
        if (group != nullptr) {
            for (const corpus::Family f : *group)
                adopt(f);
            continue;
        }
        // Names are checked before any folder is made, so a mistyped one leaves nothing on disk.
        const std::optional<corpus::Family> f = corpus::parseFamily(name);
        if (!f) {
            std::fprintf(stderr,
                         "cer: no family '%s' (snr pitch level speed qrm drift quiet start; rig "
                         "recorder path sender band nocw; white real all)\n",
                         name.c_str());
            return 2;
        }
        adopt(*f);
    }
    // Also reached by "corpus DIR" without families, which then writes all of them.
    if (families.empty())
        families = corpus::allFamilies();
    std::vector<Variant> variants;
    for (const std::string& text : variantTexts) {
        // Splits at the first equals sign, so the arguments may contain more: "a=--x=5" gives the
        // name "a" and the arguments "--x=5". An empty name is refused, but "a=" is a valid column
        // without arguments.
        const size_t equals = text.find('=');
        if (equals == std::string::npos || equals == 0) {
            std::fprintf(stderr, "cer: --variant '%s' is not NAME=ARGS\n", text.c_str());
            return 2;
        }
        variants.push_back({text.substr(0, equals), text.substr(equals + 1)});
    }
    if (variants.empty())
        variants.push_back({"default", ""});

    // The time reported at the end therefore includes writing the recordings, not just the
    // reader's runs.
    const auto started = std::chrono::steady_clock::now();
    std::filesystem::path folder = folderName;
    // Only a folder made here is deleted at the end; one the user named is left in place.
    const bool scratch = folderName.empty();
    if (scratch) {
        // A writable array, since mkdtemp replaces the X characters in place with the name it
        // created.
        char pattern[] = "/tmp/cer-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            std::fprintf(stderr, "cer: cannot make a scratch folder\n");
            return 2;
        }
        folder = pattern;
    }
    // Must be complete before the runs are built and stay unchanged afterwards: the addresses of
    // its elements serve as keys below, and growing the vector would invalidate them.
    std::vector<corpus::Recording> recordings;
    for (const corpus::Family f : families)
        for (const corpus::Recording& r : corpus::recordings(f, options))
            recordings.push_back(r);
    try {
        std::filesystem::create_directories(folder);
        // Each call handles its own index. The files have to be written before the reader is
        // started on them.
        corpus::parallelFor(recordings.size(), jobs, [&](size_t i) {
            corpus::writeRecording(recordings[i], folder, rateHz);
        });
        if (corpusOnly) {
            corpus::writeManifest(recordings, folder / "manifest.tsv", rateHz);
            std::printf("%zu recordings (at %u Hz unless their own rate) and manifest.tsv in %s\n",
                        recordings.size(), rateHz, folder.c_str());
            return 0;
        }
        // Runs are laid out recording by recording, with the variants inside, so run i belongs to
        // recording i / V and variant i % V. With 2 variants, run 5 is recording 2 with variant 1,
        // counting from 0.
        std::vector<corpus::Run> runs;
        for (const corpus::Recording& r : recordings)
            for (const Variant& v : variants) {
                // The variant's arguments come first and the recording's own follow.
                std::vector<std::string> arguments = corpus::splitArguments(v.arguments);
                for (const std::string& a : corpus::splitArguments(r.arguments))
                    arguments.push_back(a);
                // The exit code starts at -1, so a run that never gets one is treated as failed
                // below.
                runs.push_back({(folder / r.file).string(), arguments, "", "", -1});
            }
        corpus::runAll(morsecard, runs, jobs);
        std::map<const corpus::Recording*, std::vector<std::string>> decoded;
        for (size_t i = 0; i < runs.size(); ++i) {
            // One failed run abandons the whole measurement before any table is printed, so no
            // cell is silently computed from fewer recordings.
            if (runs[i].exitCode != 0) {
                const Variant& v = variants[i % variants.size()];
                throw std::runtime_error("the run of " + morsecard + " on " + runs[i].file +
                                         " with '" + v.arguments + "' failed (exit " +
                                         std::to_string(runs[i].exitCode) + "): " + runs[i].errors);
            }
            // Runs are visited in order, so each recording's outputs end up in the order of the
            // variants, as printTable expects.
            decoded[&recordings[i / variants.size()]].push_back(runs[i].decoded);
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::printf("Recordings at %u Hz, tone and noise as float WAV (a real-station family's "
                    "in their own rates and formats where they say); CER = edit distance / "
                    "characters sent, pooled over a cell's recordings; white space in the "
                    "decoded text counts as one space.\n",
                    rateHz);
        std::printf("\nVariants:");
        for (const Variant& v : variants)
            std::printf(" %s = `%s`;", v.name.c_str(),
                        v.arguments.empty() ? "(no arguments)" : v.arguments.c_str());
        std::printf("\n");
        for (const corpus::Family f : families) {
            // Holds pointers to the very elements used as keys in the map. The loop must bind by
            // reference: a copy's address would not be found, and at() would throw.
            std::vector<const corpus::Recording*> mine;
            for (const corpus::Recording& r : recordings)
                if (r.family == f)
                    mine.push_back(&r);
            printFamily(f, options, mine, variants, decoded);
        }
        // Pushes out the buffered tables first, so the closing line on stderr follows them when
        // both streams go to the same terminal.
        std::fflush(stdout);
        std::fprintf(stderr, "cer: %zu recordings, %zu runs of the reader in %.1f s with %u jobs\n",
                     recordings.size(), runs.size(), seconds, jobs);
    } catch (const std::exception& e) {
        // The exception skips the normal removal at the end, so the scratch folder is removed here
        // as well.
        if (scratch)
            std::filesystem::remove_all(folder);
        std::fprintf(stderr, "cer: %s\n", e.what());
        return 2;
    }
    if (scratch)
        std::filesystem::remove_all(folder);
    return 0;
}
