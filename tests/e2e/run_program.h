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

namespace e2e {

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
class ScratchDir {
public:
    ScratchDir()
    {
        char templ[] = "/tmp/morsecard-e2e-XXXXXX";
        path_ = ::mkdtemp(templ);
    }
    ~ScratchDir() { std::filesystem::remove_all(path_); }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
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

} // namespace e2e
