// Whole offline runs of the real program against the independent model of the system
// (tests/model/model.py): the screen left at exit and the decoded text must agree byte for byte
// on a fixed, seeded set of generated recordings and key scripts.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "run_program.h"

namespace {

using e2e::quote;
using e2e::runCommand;
using e2e::ScratchDir;

std::string compareCommand(const std::string& program, const std::string& cases)
{
    return "python3 " + quote(std::string(MORSECARD_SOURCE_DIR) + "/tests/model/compare.py") +
           " --morsecard " + quote(program) + " --cwgen " + quote(MORSECARD_CWGEN) + " " + cases;
}

TEST(Model, RunsAgreeWithTheModelScreenAndText)
{
    // Twenty cases of seed 1: type 2 and type 4 cards, tones on and off the signal row, faint to
    // full-scale signals with noise, designed frames whose sums wrap, bursts of setting keys,
    // rate changes and ESC from the script.
    ScratchDir dir;
    const e2e::RunResult r =
        runCommand(dir, compareCommand(MORSECARD_BINARY, "--cases 20 --seed 1 --jobs 4"));
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("20 agree, 0 differ, 0 unmodelled"), std::string::npos) << r.out << r.err;
}

TEST(Model, ComparisonReportsTheFirstDifferingCell)
{
    // A stand-in program that leaves a screen of zeros and decodes nothing: the comparison must
    // fail and name cell (0, 0), whose glyph the model has as the box corner 218.
    ScratchDir dir;
    const std::filesystem::path fake = dir / "blank-program";
    {
        std::ofstream script(fake);
        script << "#!/bin/sh\n"
                  "while [ $# -gt 0 ]; do\n"
                  "  if [ \"$1\" = --dump-screen ]; then head -c 4000 /dev/zero > \"$2\"; fi\n"
                  "  shift\n"
                  "done\n";
    }
    std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
    const e2e::RunResult r = runCommand(dir, compareCommand(fake.string(), "--only 0 --seed 1"));
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("cell (0, 0) glyph: expected 218, got 0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("0 agree, 1 differ"), std::string::npos) << r.out;
}

} // namespace
