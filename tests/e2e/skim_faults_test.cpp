// The skimmer under faults, with its real processes: every error ends the run with one line
// that says what failed and the exit code the single-channel program gives (2 for input and
// output, 1 when the skimmer cannot start, 128 + n for a signal, 141 for a reader that has
// gone, 3 for a lost channel), the lines decoded so far kept, and no process left behind.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/run_program.h"

namespace {

using e2e::morsecard;
using e2e::quote;
using e2e::readFile;
using e2e::runCommand;
using e2e::ScratchDir;

std::string bandgen()
{
    return quote((std::filesystem::path(MORSECARD_CWGEN).parent_path() / "bandgen").string());
}

// Three stations of 20 s in an 8 kHz band, in band.wav, and its samples as raw bytes in
// band.raw for standard input.
void makeBand(const ScratchDir& dir, const std::string& extra = "")
{
    ASSERT_EQ(runCommand(dir, bandgen() +
                                  " --stations 3 --spacing 200 --rate 8000 --seconds 20 "
                                  "--min-snr 15 --max-snr 15 --seed 4 -o band.wav " +
                                  extra)
                  .exitCode,
              0);
    const std::string wav = readFile(dir / "band.wav");
    e2e::writeFile(dir / "band.raw", wav.substr(44));
}

// Runs a bash script; `run CMD` in it runs CMD under a deadline (exit 124 when it hung) and
// adds "rc=CODE left=N" to rc.txt, N the processes of its group still there once it has ended
// (the channels' processes are in the skimmer's group). The result's out is rc.txt.
e2e::RunResult script(const ScratchDir& dir, const std::string& body, const std::string& env = "")
{
    const std::string prelude = R"sh(
        run() {
            timeout -k 2 60 "$@" &
            local t=$!
            wait $t
            local rc=$?
            echo "rc=$rc left=$(pgrep -g $t | wc -l)" >> rc.txt
        }
        M=)sh" + morsecard() + "\n";
    e2e::writeFile(dir / "script.sh", prelude + body);
    std::filesystem::remove(dir / "rc.txt");
    e2e::RunResult r = runCommand(dir, "bash script.sh", "-u BLASTER " + env);
    r.out = readFile(dir / "rc.txt");
    return r;
}

// The last line of text.
std::string lastLine(const std::string& text)
{
    const std::string t = e2e::trimmed(text);
    return t.substr(t.rfind('\n') == std::string::npos ? 0 : t.rfind('\n') + 1);
}

// Errors found before any audio is read: options that do not go with --skim, a dial it cannot
// print, and output paths that cannot be written. Nothing is decoded, and the run says why.
TEST(SkimFaults, RefusedBeforeTheRun)
{
    ScratchDir dir;
    makeBand(dir);
    const std::string skim = "$M --skim --headless band.wav";
    const struct {
        std::string args;
        const char* error;
    } cases[] = {
        {"--dial inf", "--dial: give the dial in kHz, above 0 and at most 300000"},
        {"--dial 1e308", "--dial: give the dial in kHz, above 0 and at most 300000"},
        {"--dial 1e12", "--dial: give the dial in kHz, above 0 and at most 300000"},
        {"--dial nan", "--dial: give the dial in kHz, above 0 and at most 300000"},
        {"--dial 300000.5", "--dial: give the dial in kHz, above 0 and at most 300000"},
        {"--trace-ports /nonexist/t.txt",
         "--trace-ports does not go with --skim (the channels' PCs are many): trace a "
         "channel's run of its --dump-channel file instead"},
        {"--dump-screen s.bin", "with --skim, --dump-screen writes the screen of the "
                                "--dump-channel HZ FILE channel: give that too"},
        {"--dump-channel 800 ch.wav --dump-screen /nonexist/s.bin",
         "cannot write the screen dump '/nonexist/s.bin': No such file or directory"},
        {"--dump-channel 800 /nonexist/x.wav",
         "cannot write the channel dump '/nonexist/x.wav': No such file or directory"},
        {"--dump-channel 800 .", "cannot write the channel dump '.': it is a folder"},
    };
    for (const auto& c : cases) {
        const e2e::RunResult r = script(dir, "run " + skim + " " + c.args);
        EXPECT_EQ(r.out, "rc=2 left=0\n") << c.args << "\n" << r.err;
        EXPECT_EQ(r.err, std::string("morsecard: ") + c.error +
                             (c.args.rfind("--dial", 0) == 0 ? " (see morsecard --help)\n" : "\n"))
            << c.args;
    }
    // The highest dial is taken, and the frequencies stay numbers.
    const e2e::RunResult top =
        runCommand(dir, morsecard() + " --skim --headless --json --dial 300000 "
                                      "band.wav");
    EXPECT_EQ(top.exitCode, 0) << top.err;
    EXPECT_NE(top.out.find("\"freq_hz\": 30000"), std::string::npos) << top.out;
}

// A dump that fails while channels run (a full device) ends the run at once with its message,
// and nothing waits for the channels' processes.
TEST(SkimFaults, AnOutputThatFailsWhileChannelsRunEndsTheRun)
{
    ScratchDir dir;
    makeBand(dir);
    const e2e::RunResult r = script(dir, "run $M --skim --headless --dump-channel 800 /dev/full "
                                         "band.wav");
    EXPECT_EQ(r.out, "rc=2 left=0\n") << r.err;
    EXPECT_EQ(lastLine(r.err).rfind("morsecard: cannot write the channel dump '/dev/full': ", 0),
              0u)
        << r.err;
}

// Header rates outside what the skimmer reads, each refused in one line (1 and 4 Hz made a
// block of no samples, 100 Hz a channelizer with no bins, 0x7fffffff gigabytes of buffers).
TEST(SkimFaults, RatesOutsideTheRangeAreRefused)
{
    ScratchDir dir;
    makeBand(dir);
    const std::string wav = readFile(dir / "band.wav");
    std::string body;
    for (const uint32_t rate : {1u, 4u, 100u, 999u, 384001u, 2000000u, 0x7fffffffu}) {
        std::string bytes = wav;
        for (int i = 0; i < 4; ++i) {
            bytes[static_cast<size_t>(24 + i)] = static_cast<char>((rate >> (8 * i)) & 0xFF);
            bytes[static_cast<size_t>(28 + i)] =
                static_cast<char>(((uint64_t{rate} * 2) >> (8 * i)) & 0xFF);
        }
        const std::string name = "rate" + std::to_string(rate) + ".wav";
        e2e::writeFile(dir / name, bytes);
        for (const char* iq : {"", " --iq"}) {
            const e2e::RunResult r =
                script(dir, std::string("run $M --skim --headless") + iq + " " + name);
            EXPECT_EQ(r.out, "rc=2 left=0\n") << name << iq << "\n" << r.err;
            EXPECT_EQ(r.err, "morsecard: cannot read '" + name + "': its header gives a rate of " +
                                 std::to_string(rate) +
                                 " Hz, outside the 1000 to 384000 Hz that can be read (the "
                                 "header is damaged, or resample the file)\n")
                << name << iq;
        }
    }
}

// A file cut short is decoded up to the cut, then one line says so, with exit code 2: WAV and
// Ogg Vorbis cut anywhere.
TEST(SkimFaults, ATruncatedFileIsReported)
{
    ScratchDir dir;
    makeBand(dir);
    e2e::generate(dir, "cw.ogg",
                  "--text 'CQ CQ DE TEST TEST K' --wpm 20 --tone 700 --amplitude 0.3 --rate 8000 "
                  "--format ogg");
    const std::string wav = readFile(dir / "band.wav");
    const std::string ogg = readFile(dir / "cw.ogg");
    struct Cut {
        std::string name;
        std::string bytes;
    };
    std::vector<Cut> cuts = {{"cut.wav", wav.substr(0, 200000)},
                             {"short.wav", wav.substr(0, 20000)},
                             {"cut.ogg", ogg.substr(0, ogg.size() * 2 / 3)}};
    for (const Cut& c : cuts) {
        e2e::writeFile(dir / c.name, c.bytes);
        const e2e::RunResult r = script(dir, "run $M --skim --headless " + c.name);
        EXPECT_EQ(r.out, "rc=2 left=0\n") << c.name << "\n" << r.err;
        EXPECT_EQ(lastLine(r.err).rfind(
                      "morsecard: '" + c.name + "' ended early, truncated or corrupt (", 0),
                  0u)
            << c.name << ": " << r.err;
    }
    // What came before the cut is decoded: the first 12 s of the band have lines.
    const e2e::RunResult cut = runCommand(dir, morsecard() + " --skim --headless cut.wav");
    EXPECT_NE(cut.out.find(" WPM "), std::string::npos) << cut.err;
    // The whole file is not damaged.
    EXPECT_EQ(runCommand(dir, morsecard() + " --skim --headless band.wav").exitCode, 0);
}

// Standard output that cannot be written: a full device and a closed descriptor are errors
// (exit 2, one line); a reader that has gone (a pipe whose reader took 10 bytes and left) ends
// the run at once and quietly, 141, as a shell expects.
TEST(SkimFaults, StandardOutputThatCannotBeWritten)
{
    ScratchDir dir;
    // Enough lines to fill a pipe of a page: 20 stations for a minute, as JSON.
    ASSERT_EQ(runCommand(dir, bandgen() + " --stations 20 --spacing 100 --rate 8000 --seconds 60 "
                                          "--min-snr 15 --max-snr 15 --seed 4 -o band.wav")
                  .exitCode,
              0);
    const std::string skim = "$M --skim --headless --json --spots band.wav";
    {
        const e2e::RunResult r = script(dir, "run " + skim + " >/dev/full");
        EXPECT_EQ(r.out, "rc=2 left=0\n") << r.err;
        EXPECT_EQ(lastLine(r.err), "morsecard: cannot write standard output: No space left on "
                                   "device");
    }
    {
        const e2e::RunResult r = script(dir, "run " + skim + " >&-");
        EXPECT_EQ(r.out, "rc=2 left=0\n") << r.err;
        EXPECT_EQ(lastLine(r.err), "morsecard: cannot write standard output: Bad file "
                                   "descriptor");
    }
    {
        // The pipe holds a page; its reader takes 10 bytes and closes it, as `| head -c 10`.
        script(dir, "");
        e2e::writeFile(dir / "script.sh", readFile(dir / "script.sh") + "run " + skim + " >&3\n");
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        ASSERT_GT(::fcntl(pipeFds[1], F_SETPIPE_SZ, 4096), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::dup2(pipeFds[1], 3);
            ::close(pipeFds[0]);
            ::close(pipeFds[1]);
            const int out =
                ::open((dir / "result.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open((dir / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, 1);
            ::dup2(err, 2);
            ::chdir(dir.path().c_str());
            ::execl("/bin/bash", "bash", "script.sh", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(pipeFds[1]);
        char taken[10];
        for (size_t got = 0; got < sizeof taken;) {
            const ssize_t n = ::read(pipeFds[0], taken + got, sizeof taken - got);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        ::close(pipeFds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_EQ(readFile(dir / "rc.txt"), "rc=141 left=0\n") << readFile(dir / "err.txt");
        EXPECT_EQ(readFile(dir / "err.txt").find("cannot write"), std::string::npos)
            << readFile(dir / "err.txt");
    }
}

// A signal ends a live run within a second or so, with the lines still open written, and
// exits 128 + the signal; the channels' processes end with it.
TEST(SkimFaults, SignalsEndTheRunWithTheirExitCodes)
{
    ScratchDir dir;
    makeBand(dir);
    // The first 12 s of the band from a writer that then says nothing more but keeps the pipe
    // open; once the three stations have their channels, the signal. Their lines are open: the
    // input has not paused.
    const std::string body = R"sh(
        head -c 192000 band.raw > head.raw
        rm -f feed; mkfifo feed
        (cat head.raw; exec sleep 30) > feed &
        writer=$!
        timeout -k 2 60 $M --skim --headless --input - --input-rate 8000 < feed > out.txt 2> err.txt &
        t=$!
        for i in $(seq 400); do
            pid=$(pgrep -P $t); factory=$(pgrep -P "$pid" | head -1)
            [ -n "$factory" ] && [ "$(pgrep -P $factory | wc -l)" -ge 3 ] && break
            sleep 0.05
        done
        kill -SIG $pid
        wait $t; rc=$?
        kill $writer
        echo "rc=$rc left=$(pgrep -g $t | wc -l)" > rc.txt
    )sh";
    for (const auto& [signal, exitCode] :
         {std::pair{"TERM", "143"}, std::pair{"INT", "130"}, std::pair{"HUP", "129"}}) {
        std::string run = body;
        run.replace(run.find("SIG"), 3, signal);
        const e2e::RunResult r = script(dir, run);
        EXPECT_EQ(r.out, std::string("rc=") + exitCode + " left=0\n") << signal << "\n"
                                                                      << readFile(dir / "err.txt");
        // The three stations' lines, the open ones written at the end.
        const std::string out = readFile(dir / "out.txt");
        EXPECT_GE(e2e::count(out, " WPM "), 3u) << signal << ": " << out;
    }
}

// A channel's process killed mid-run is named in one line, its carrier comes back as a new
// channel, and the exit code says a channel was lost.
TEST(SkimFaults, AKilledChannelIsNamedAndServedAgain)
{
    ScratchDir dir;
    makeBand(dir);
    const e2e::RunResult r = script(dir, R"sh(
        head -c 160000 band.raw > first.raw
        tail -c +160001 band.raw > second.raw
        rm -f feed go; mkfifo feed
        (cat first.raw; while [ ! -e go ]; do sleep 0.05; done; cat second.raw) > feed &
        timeout -k 2 60 $M --skim --headless --input - --input-rate 8000 < feed > out.txt 2> err.txt &
        t=$!
        # The channels' processes are the factory's children, the factory the skimmer's first.
        for i in $(seq 400); do
            pid=$(pgrep -P $t); factory=$(pgrep -P "$pid" | head -1)
            [ -n "$factory" ] && [ "$(pgrep -P $factory | wc -l)" -ge 3 ] && break
            sleep 0.05
        done
        kill -KILL $(pgrep -P $factory | head -1)
        touch go
        wait $t; rc=$?
        echo "rc=$rc left=$(pgrep -g $t | wc -l)" > rc.txt
    )sh");
    const std::string err = readFile(dir / "err.txt");
    EXPECT_EQ(r.out, "rc=3 left=0\n") << err;
    EXPECT_EQ(e2e::count(err, "ended: killed by signal 9"), 1u) << err;
    EXPECT_NE(err.find("morsecard: 4 channel(s) in all"), std::string::npos) << err;
    EXPECT_EQ(lastLine(err), "morsecard: 1 channel(s) were lost and their carriers served again: "
                             "their text may lack a few seconds");
    // Every station is still heard after the loss: each of the three has its call in a line
    // of the second half.
    EXPECT_GE(e2e::count(readFile(dir / "out.txt"), " WPM "), 4u) << readFile(dir / "out.txt");
}

// Limits on processes and memory give a clear refusal, never an abort: exit 1 with a line
// that names the limit, or a whole run when the limit allows it. Limits on processes bind
// only users other than root, so a root test runs them as nobody.
TEST(SkimFaults, LimitsGiveAClearRefusal)
{
    ScratchDir dir;
    makeBand(dir);
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    const bool root = ::geteuid() == 0;
    const std::string as = root ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    for (const int processes : {2, 3, 4, 8, 12, 20}) {
        const e2e::RunResult r =
            script(dir, "run " + as + "bash -c 'ulimit -u " + std::to_string(processes) +
                            "; exec \"$0\" --skim --headless band.wav' $M");
        const std::string line = lastLine(r.err);
        if (r.out == "rc=0 left=0\n")
            continue;
        EXPECT_EQ(r.out, "rc=1 left=0\n") << processes << ": " << r.err;
        EXPECT_NE(line.find("ulimit -u"), std::string::npos) << processes << ": " << r.err;
    }
#if !defined(__SANITIZE_ADDRESS__)
    // (The sanitizer's shadow memory does not fit under such limits.)
    for (const int kilobytes : {30000, 50000, 70000, 100000}) {
        const e2e::RunResult r = script(dir, "run bash -c 'ulimit -v " + std::to_string(kilobytes) +
                                                 "; exec \"$0\" --skim --headless band.wav' $M");
        if (r.out == "rc=0 left=0\n")
            continue;
        EXPECT_EQ(r.out, "rc=1 left=0\n") << kilobytes << ": " << r.err;
        EXPECT_NE(lastLine(r.err).find("ulimit -v"), std::string::npos)
            << kilobytes << ": " << r.err;
    }
#endif
}

} // namespace
