// A writer on standard input that goes quiet must not hold the run: a signal ends it at once,
// with the text decoded so far.

#include <gtest/gtest.h>

#include <string>

#include "e2e/run_program.h"

namespace {

using e2e::generate;
using e2e::morsecard;
using e2e::quote;
using e2e::runCommand;
using e2e::ScratchDir;

TEST(StalledInput, ASignalEndsTheRunWithinASecondAndKeepsTheText)
{
    ScratchDir dir;
    generate(dir, "cw.wav",
             "--text 'PARIS PARIS PARIS' --wpm 25 --tone 789 --amplitude 0.4 --rate 8000 "
             "--format s16");
    // The samples of the first two words and a half, then a writer that says nothing more but
    // keeps the pipe open. Once the first word is out (within 8 s, on a busy machine too),
    // the signal; then at most a second (more under the sanitizers).
    const std::string script = R"(
        tail -c +45 cw.wav | head -c 96000 > head.raw
        mkfifo feed
        (cat head.raw; exec sleep 60) > feed &
        writer=$!
        )" + morsecard() + R"( --headless --input-rate 8000 - < feed > out.txt 2> err.txt &
        pid=$!
        for i in $(seq 160); do grep -q PARIS out.txt && break; sleep 0.05; done
        kill -SIG $pid
        ended=no
        for i in $(seq STEPS); do kill -0 $pid 2>/dev/null || { ended=yes; break; }; sleep 0.05; done
        if [ $ended = yes ]; then wait $pid; echo "rc=$?"; else kill -KILL $pid; echo "rc=hung"; fi
        kill $writer
        cat out.txt err.txt
    )";
    for (const auto& [signal, exitCode] : {std::pair{"TERM", "143"}, std::pair{"INT", "130"}}) {
        std::string run = script;
        run.replace(run.find("SIG"), 3, signal);
        run.replace(run.find("STEPS"), 5, std::to_string(e2e::kEndWithinMs / 50));
        const e2e::RunResult r = runCommand(dir, "bash -c " + quote(run), "-u BLASTER");
        EXPECT_EQ(r.out.substr(0, r.out.find('\n')), std::string("rc=") + exitCode) << signal;
        const std::string text = r.out.substr(r.out.find('\n') + 1);
        EXPECT_EQ(text.rfind("PARIS", 0), 0u) << signal << ":\n" << r.out;
        std::filesystem::remove(dir / "feed");
    }
}

} // namespace
