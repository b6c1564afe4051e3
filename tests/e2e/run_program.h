#pragma once
// Runs the real binaries (morsecard, cwgen) in a scratch folder and collects what they leave.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/wait.h>

#include "support/scratch_dir.h"

namespace e2e {

// How long a run may take to end once told to (the aim is well under a second): the sanitizers
// multiply the work of the program's shutdown several times over.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kEndWithinMs = 5000;
#else
constexpr int kEndWithinMs = 1000;
#endif

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

inline std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string quote(const std::string& s)
{
    std::string q = "'";
    for (const char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

// A fresh folder per test, removed afterwards.
class ScratchDir : public testsupport::ScratchDir {
public:
    ScratchDir() : testsupport::ScratchDir("e2e") {}
};

// Runs a shell command line with no standard input; env is prefixed as NAME=value words.
inline RunResult runCommand(const ScratchDir& dir, const std::string& commandLine,
                            const std::string& env = "")
{
    const auto out = dir / "stdout.txt";
    const auto err = dir / "stderr.txt";
    const std::string full = "cd " + quote(dir.path().string()) + " && env " + env + " " +
                             commandLine + " </dev/null >" + quote(out.string()) + " 2>" +
                             quote(err.string());
    const int status = std::system(full.c_str());
    RunResult result;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = readFile(out);
    result.err = readFile(err);
    return result;
}

inline std::string morsecard()
{
    return quote(MORSECARD_BINARY);
}
inline std::string cwgen()
{
    return quote(MORSECARD_CWGEN);
}
// Another of the project's tools (bandgen, bandscore, iqup, ...), built beside cwgen.
inline std::string tool(const char* name)
{
    return quote((std::filesystem::path(MORSECARD_CWGEN).parent_path() / name).string());
}

// Writes a CW recording with the signal generator and returns its path.
inline std::string generate(const ScratchDir& dir, const std::string& name, const std::string& args)
{
    const std::string path = (dir / name).string();
    const RunResult r = runCommand(dir, cwgen() + " " + args + " -o " + quote(path));
    EXPECT_EQ(r.exitCode, 0) << "cwgen " << args << ": " << r.err;
    return path;
}

inline std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n'))
        s.pop_back();
    return s;
}

// Occurrences of what in text, overlapping ones included.
inline size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// A screen dump (--dump-screen): 80 x 25 cells of character and attribute, row by row.
constexpr int kDumpRowBytes = 160;

inline uint8_t glyph(const std::string& dump, int row, int column)
{
    return static_cast<uint8_t>(dump[static_cast<size_t>(row * kDumpRowBytes + column * 2)]);
}

inline uint8_t attribute(const std::string& dump, int row, int column)
{
    return static_cast<uint8_t>(dump[static_cast<size_t>(row * kDumpRowBytes + column * 2 + 1)]);
}

// The characters of a row's cells first..last.
inline std::string rowText(const std::string& dump, int row, int first, int last)
{
    std::string s;
    for (int c = first; c <= last; ++c)
        s += static_cast<char>(glyph(dump, row, c));
    return s;
}

} // namespace e2e
