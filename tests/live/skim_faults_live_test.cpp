// The skimmer's faults that take real time, with its real processes: a channel's PC that stops
// answering is given up at its deadline, and its spot server serves a telnet client through
// connections that never log in. The deadlines are shortened for the tests (by the
// environment), the waits bounded.

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>

#include "e2e/run_program.h"
#include "support/free_port.h"

namespace {

using e2e::quote;
using e2e::readFile;
using e2e::runCommand;
using e2e::ScratchDir;

std::string bandgen()
{
    return quote((std::filesystem::path(MORSECARD_CWGEN).parent_path() / "bandgen").string());
}

// The band as raw 16-bit samples for standard input, in band.raw.
void makeBand(const ScratchDir& dir, const std::string& args)
{
    ASSERT_EQ(runCommand(dir, bandgen() + " " + args + " -o band.wav").exitCode, 0);
    e2e::writeFile(dir / "band.raw", readFile(dir / "band.wav").substr(44));
}

// The skimmer on standard input from a FIFO: first.raw, then, once the script has touched
// `go`, second.raw. The script's $t is the deadline's process (the skimmer's group); it ends
// by writing "rc=CODE left=N" (the processes of the group still there) to rc.txt.
const char* const kFeed = R"sh(
    rm -f feed go; mkfifo feed
    (cat first.raw; while [ ! -e go ]; do sleep 0.05; done; cat second.raw) > feed &
    timeout -k 2 60 $M --skim --headless --input - --input-rate 8000 $ARGS < feed > out.txt 2> err.txt &
    t=$!
)sh";

// A channel's PC that is stopped (SIGSTOP) while the skimmer waits for it is given up at the
// deadline: named in one line, its carrier served again, the exit code that of a lost channel.
TEST(SkimFaultsLive, AStoppedChannelIsGivenUp)
{
    ScratchDir dir;
    makeBand(dir, "--stations 3 --spacing 200 --rate 8000 --seconds 20 --min-snr 15 "
                  "--max-snr 15 --seed 4");
    const std::string body = "M=" + e2e::morsecard() + R"sh(
        head -c 160000 band.raw > first.raw
        tail -c +160001 band.raw > second.raw
    )sh" + kFeed + R"sh(
        for i in $(seq 400); do
            pid=$(pgrep -P $t); factory=$(pgrep -P "$pid" | head -1)
            [ -n "$factory" ] && [ "$(pgrep -P $factory | wc -l)" -ge 3 ] && break
            sleep 0.05
        done
        kill -STOP $(pgrep -P $factory | head -1)
        touch go
        wait $t; rc=$?
        echo "rc=$rc left=$(pgrep -g $t | wc -l)" > rc.txt
    )sh";
    e2e::writeFile(dir / "script.sh", body);
    runCommand(dir, "bash script.sh", "-u BLASTER MORSECARD_CHANNEL_DEADLINE=1");
    const std::string err = readFile(dir / "err.txt");
    EXPECT_EQ(readFile(dir / "rc.txt"), "rc=3 left=0\n") << err;
    EXPECT_EQ(e2e::count(err, "ended: it stopped answering for 1 s and was ended"), 1u) << err;
    EXPECT_NE(err.find("morsecard: 4 channel(s) in all"), std::string::npos) << err;
    EXPECT_GE(e2e::count(readFile(dir / "out.txt"), " WPM "), 4u) << readFile(dir / "out.txt");
}

// A hundred connections that never log in (the bound of those logging in is 16) do not lock a
// telnet client out: it logs in and gets every spot the run prints, and the run ends as
// without them.
TEST(SkimFaultsLive, IdleConnectionsDoNotLockTheSpotServer)
{
    if (std::system("command -v socat >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "socat is not installed (scripts/install-deps.sh installs it)";
    ScratchDir dir;
    makeBand(dir, "--stations 4 --spacing 200 --rate 8000 --seconds 30 --min-snr 15 --max-snr 15 "
                  "--min-wpm 18 --max-wpm 22 --cq-share 1 --seed 4");
    const std::string port = std::to_string(testsupport::freeLoopbackPort());
    const std::string body = "M=" + e2e::morsecard() + "\nARGS='--spots --spotter TEST --telnet " +
                             port + "'\nPORT=" + port + R"sh(
        : > first.raw
        cp band.raw second.raw
    )sh" + kFeed + R"sh(
        for i in $(seq 400); do (exec 3<>/dev/tcp/127.0.0.1/$PORT) 2>/dev/null && break; sleep 0.05; done
        for i in $(seq 100); do exec {fd}<>/dev/tcp/127.0.0.1/$PORT; done
        ((printf 'n0call\r\n'; sleep 20) | timeout 20 socat - TCP:127.0.0.1:$PORT > client.txt) &
        for i in $(seq 400); do grep -q 'N0CALL de TEST-# >' client.txt && break; sleep 0.05; done
        touch go
        wait $t; rc=$?
        echo "rc=$rc left=$(pgrep -g $t | wc -l)" > rc.txt
        for i in $(seq 400); do
            ok=yes
            while read -r line; do grep -qF "$line" client.txt || ok=no; done < <(grep '^DX de ' out.txt)
            [ $ok = yes ] && break; sleep 0.05
        done
    )sh";
    e2e::writeFile(dir / "script.sh", body);
    runCommand(dir, "bash script.sh", "-u BLASTER MORSECARD_LOGIN_DEADLINE=1");
    EXPECT_EQ(readFile(dir / "rc.txt"), "rc=0 left=0\n") << readFile(dir / "err.txt");
    const std::string client = readFile(dir / "client.txt");
    std::istringstream printed(readFile(dir / "out.txt"));
    size_t spots = 0;
    for (std::string line; std::getline(printed, line);) {
        if (line.rfind("DX de ", 0) != 0)
            continue;
        ++spots;
        EXPECT_NE(client.find(line + "\r\n"), std::string::npos) << line;
    }
    EXPECT_GE(spots, 3u) << readFile(dir / "out.txt");
}

} // namespace
