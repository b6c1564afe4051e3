// The station around the skimmer with its real daemons, each started by the test on the loopback
// address: hamlib's dummy rig behind rigctld, retuned by rigctl mid-run, and a mosquitto broker
// read by mosquitto_sub, stopped for 10 s mid-run. The skimmer reads standard input from a FIFO
// fed band by band, so that what it has taken in before each change is known.

#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/run_program.h"
#include "live/terminal_tmux.h"
#include "support/free_port.h"

namespace {

using e2e::quote;
using e2e::readFile;
using e2e::runCommand;
using e2e::ScratchDir;

bool installed(const char* program)
{
    return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

// Band `name` (name.raw, raw 16-bit at 8 kHz, and its truth name.txt): four stations calling at
// 20 dB for 15 s, then silence, more of it than a pipe's 64 KiB (4.1 s) hold, so that once the
// FIFO has taken the band only silence is left unread. Each band's stations are offset from the
// others'.
void makeBand(const ScratchDir& dir, const std::string& name, int seed, int firstHz,
              double silenceSeconds = 7.0)
{
    const std::string bandgen =
        quote((std::filesystem::path(MORSECARD_CWGEN).parent_path() / "bandgen").string());
    ASSERT_EQ(
        runCommand(dir, bandgen + " --stations 4 --spacing 300 --first " + std::to_string(firstHz) +
                            " --rate 8000 --seconds 15 --min-snr 20 --max-snr 20 --min-wpm 26 "
                            "--max-wpm 30 --cq-share 1 --seed " +
                            std::to_string(seed) + " -o " + name + ".wav")
            .exitCode,
        0);
    e2e::writeFile(dir / (name + ".raw"),
                   readFile(dir / (name + ".wav")).substr(44) +
                       std::string(static_cast<size_t>(silenceSeconds * 8000) * 2, '\0'));
}

// The calls of a truth file and their offsets in Hz.
std::map<std::string, double> stations(const ScratchDir& dir, const std::string& name)
{
    std::map<std::string, double> found;
    std::istringstream truth(readFile(dir / (name + ".txt")));
    for (std::string line; std::getline(truth, line);) {
        std::istringstream fields(line);
        std::string kind, call;
        double hz = 0.0;
        if (fields >> kind >> call >> hz && kind == "S")
            found[call] = hz;
    }
    return found;
}

std::string field(const std::string& json, const std::string& name)
{
    const std::regex pattern("\"" + name + "\": (\"([^\"]*)\"|[^,}]*)");
    std::smatch m;
    if (!std::regex_search(json, m, pattern))
        return "";
    return m[2].matched ? m[2].str() : m[1].str();
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// The broker's configuration: a listener on the loopback address only, and, run as root, the
// broker kept as root (it would become the user mosquitto, who cannot read the scratch folder).
std::string brokerConfig(const std::string& port, const std::string& rest)
{
    return "listener " + port + " 127.0.0.1\n" + (::geteuid() == 0 ? "user root\n" : "") + rest;
}

size_t count(const std::string& text, const std::string& what)
{
    return e2e::count(text, what);
}

// The skimmer follows rigctld: the spots and lines of each band carry the dial and sideband of
// when that band came in (the first band's lines included, which its 4.5 s of silence, short of
// a line's pause, leave open until after the dial has moved), the new dial is taken within the
// second the test allows it, and a rigctld killed mid-run is one warning: the run goes on at the
// dial last known, and takes the dial again once rigctld is back (its mode FM keeping the
// sideband as it was).
TEST(StationLive, TheSkimmerFollowsTheRigsDial)
{
    if (!installed("rigctld") || !installed("rigctl"))
        GTEST_SKIP() << "hamlib's rigctld is not installed (scripts/install-deps.sh installs it)";
    ScratchDir dir;
    makeBand(dir, "one", 11, 500, 4.5);
    makeBand(dir, "two", 12, 650);
    makeBand(dir, "three", 13, 580);
    makeBand(dir, "four", 14, 620);
    const std::string port = std::to_string(testsupport::freeLoopbackPort());
    const std::string script = "M=" + e2e::morsecard() + "\nP=" + port + R"sh(
        rig() { rigctl -m 2 -r 127.0.0.1:$P "$@"; }
        rigctld -m 1 -T 127.0.0.1 -t $P & R=$!
        for i in $(seq 200); do rig F 14020000 2>/dev/null && break; sleep 0.05; done
        rig M CW 500
        rm -f feed; mkfifo feed
        timeout -k 2 40 $M --skim --headless --spots --json --input - --input-rate 8000 \
            --rig 127.0.0.1:$P < feed > out.txt 2> err.txt &
        t=$!
        exec 3> feed
        # Once cat is done, what is unread is the silence the pipe holds; the chunk being
        # taken in when it returns is given time to reach the skimmer.
        cat one.raw >&3; sleep 0.5
        rig F 7010000; rig M CWR 500
        sleep 1
        cat two.raw >&3; sleep 0.5
        kill $R; wait $R
        for i in $(seq 100); do grep -q 'was lost' err.txt && break; sleep 0.05; done
        cat three.raw >&3; sleep 0.5
        rigctld -m 1 -T 127.0.0.1 -t $P 3>&- & R=$!
        for i in $(seq 200); do rig F 10110000 2>/dev/null && break; sleep 0.05; done
        rig M FM 15000
        for i in $(seq 200); do grep -q 'answers again' err.txt && break; sleep 0.05; done
        sleep 1
        cat four.raw >&3
        exec 3>&-
        wait $t; echo "rc=$?" > rc.txt
        kill $R; wait $R
    )sh";
    e2e::writeFile(dir / "script.sh", script);
    runCommand(dir, "bash script.sh", "-u BLASTER");
    const std::string out = readFile(dir / "out.txt");
    const std::string err = readFile(dir / "err.txt");
    EXPECT_EQ(readFile(dir / "rc.txt"), "rc=0\n") << err;
    EXPECT_EQ(count(err, "rigctld at 127.0.0.1:" + port + " was lost"), 1u) << err;
    EXPECT_EQ(count(err, "trying again"), 1u) << err;
    EXPECT_EQ(count(err, "rigctld at 127.0.0.1:" + port + " answers again"), 1u) << err;

    // Band by band: the dial, the sideband's sign, and how many of its stations were spotted.
    const struct {
        const char* band;
        double dialHz;
        double sign;
    } bands[] = {{"one", 14020000.0, +1.0},
                 {"two", 7010000.0, -1.0},
                 {"three", 7010000.0, -1.0},
                 {"four", 10110000.0, -1.0}};
    for (const auto& b : bands) {
        const std::map<std::string, double> calls = stations(dir, b.band);
        size_t spotted = 0;
        for (const std::string& line : lines(out)) {
            const std::string call = field(line, "spot") + field(line, "call");
            const auto it = calls.find(call);
            if (it == calls.end())
                continue;
            spotted += field(line, "spot").empty() ? 0u : 1u;
            const double hz = std::stod(field(line, "freq_hz"));
            // The spots carry the RF frequency within 10 Hz.
            EXPECT_NEAR(hz, b.dialHz + b.sign * it->second, 10.0) << b.band << ": " << line;
        }
        EXPECT_GE(spotted, 1u) << b.band << "\n" << out;
    }
}

// Spots to a broker: mosquitto_sub gets every spot the run prints, once and in the order
// printed, through a broker stopped for 10 s in the middle of the run (while the second band's
// spots are made: they come out as the third band comes in) and started again; each carries the
// band, the mode and the spotter.
TEST(StationLive, EverySpotReachesTheBrokerOnceInOrder)
{
    if (!installed("mosquitto") || !installed("mosquitto_sub") || !installed("mosquitto_pub"))
        GTEST_SKIP() << "mosquitto is not installed (scripts/install-deps.sh installs it)";
    ScratchDir dir;
    makeBand(dir, "one", 21, 500);
    makeBand(dir, "two", 22, 650);
    makeBand(dir, "three", 23, 580);
    makeBand(dir, "four", 24, 620);
    const std::string port = std::to_string(testsupport::freeLoopbackPort());
    // The broker keeps the subscriber's session (its subscription, and what it has not yet
    // taken) across the restart in its persistence file, as a broker for a cluster would.
    e2e::writeFile(dir / "broker.conf",
                   brokerConfig(port, "allow_anonymous true\npersistence true\n"
                                      "persistence_location " +
                                          dir.path().string() + "/\n"));
    const std::string script = "M=" + e2e::morsecard() + "\nP=" + port + R"sh(
        mosquitto -c broker.conf > broker.log 2>&1 & B=$!
        for i in $(seq 200); do (exec 3<>/dev/tcp/127.0.0.1/$P) 2>/dev/null && break; sleep 0.05; done
        mosquitto_sub -h 127.0.0.1 -p $P -t 'morsecard/spots/#' -q 1 -c -i morsecard-test -v \
            > sub.txt 2> sub.err & S=$!
        for i in $(seq 200); do
            mosquitto_pub -h 127.0.0.1 -p $P -t morsecard/spots/probe -q 1 -m probe 2>/dev/null
            grep -q probe sub.txt && break; sleep 0.05
        done
        rm -f feed; mkfifo feed
        timeout -k 2 40 $M --skim --headless --spots --spotter TEST --dial 14020 \
            --mqtt 127.0.0.1:$P --input - --input-rate 8000 < feed > out.txt 2> err.txt &
        t=$!
        exec 3> feed
        cat one.raw >&3
        for i in $(seq 200); do grep -q 'morsecard/spots/TEST ' sub.txt && break; sleep 0.05; done
        kill $B; wait $B; stopped=$(date +%s%N)
        n=$(grep -c '^DX de' out.txt)
        cat two.raw three.raw >&3
        for i in $(seq 200); do [ "$(grep -c '^DX de' out.txt)" -gt "$n" ] && break; sleep 0.05; done
        while [ $(( $(date +%s%N) - stopped )) -lt 10000000000 ]; do sleep 0.05; done
        # Not holding the FIFO open, which would keep the skimmer from its end of input.
        mosquitto -c broker.conf >> broker.log 2>&1 3>&- & B=$!
        cat four.raw >&3
        exec 3>&-
        wait $t; echo "rc=$?" > rc.txt
        for i in $(seq 200); do
            [ "$(grep -c '^morsecard/spots/TEST ' sub.txt)" -ge "$(grep -c '^DX de' out.txt)" ] && break
            sleep 0.05
        done
        sleep 0.3 # for a copy too many to come if it would
        kill $S $B; wait $S $B
    )sh";
    e2e::writeFile(dir / "script.sh", script);
    runCommand(dir, "bash script.sh", "-u BLASTER");
    const std::string err = readFile(dir / "err.txt");
    EXPECT_EQ(readFile(dir / "rc.txt"), "rc=0\n") << err;
    EXPECT_EQ(count(err, "lost the MQTT broker at 127.0.0.1:" + port), 1u) << err;
    EXPECT_EQ(count(err, "the MQTT broker at 127.0.0.1:" + port + " is back"), 1u) << err;
    EXPECT_EQ(count(err, "dropped"), 0u) << err;

    std::vector<std::string> printed, received;
    for (const std::string& line : lines(readFile(dir / "out.txt")))
        if (line.rfind("DX de TEST-#:", 0) == 0) {
            std::istringstream words(line.substr(14));
            double khz = 0.0;
            std::string call;
            words >> khz >> call;
            printed.push_back(call);
        }
    for (const std::string& line : lines(readFile(dir / "sub.txt"))) {
        const std::string topic = "morsecard/spots/TEST ";
        if (line.rfind(topic, 0) != 0)
            continue;
        const std::string json = line.substr(topic.size());
        received.push_back(field(json, "spot"));
        EXPECT_EQ(field(json, "band"), "20m") << json;
        EXPECT_EQ(field(json, "mode"), "CW") << json;
        EXPECT_EQ(field(json, "spotter"), "TEST-#") << json;
    }
    EXPECT_EQ(received, printed) << readFile(dir / "sub.txt");
    // Spots were made while the broker was away, and after it came back.
    const std::map<std::string, double> two = stations(dir, "two");
    const std::map<std::string, double> four = stations(dir, "four");
    size_t away = 0, after = 0;
    for (const std::string& call : printed) {
        away += two.count(call);
        after += four.count(call);
    }
    EXPECT_GE(away, 1u);
    EXPECT_GE(after, 1u);
}

// A login the broker refuses ends the run at its start with one line and the exit code of a
// wrong option; the password from the environment that it takes is let in.
TEST(StationLive, ARefusedLoginIsOneLine)
{
    if (!installed("mosquitto") || !installed("mosquitto_passwd"))
        GTEST_SKIP() << "mosquitto is not installed (scripts/install-deps.sh installs it)";
    ScratchDir dir;
    const std::string port = std::to_string(testsupport::freeLoopbackPort());
    ASSERT_EQ(runCommand(dir, "mosquitto_passwd -c -b passwd skimmer right").exitCode, 0);
    e2e::writeFile(dir / "broker.conf", brokerConfig(port, "allow_anonymous false\npassword_file " +
                                                               (dir / "passwd").string() + "\n"));
    ASSERT_EQ(runCommand(dir, e2e::cwgen() + " --text 'CQ DE K1ABC K1ABC' --rate 8000 -o cw.wav")
                  .exitCode,
              0);
    const std::string script = "M=" + e2e::morsecard() + "\nP=" + port + R"sh(
        mosquitto -c broker.conf > broker.log 2>&1 & B=$!
        for i in $(seq 200); do (exec 3<>/dev/tcp/127.0.0.1/$P) 2>/dev/null && break; sleep 0.05; done
        run() {
            MORSECARD_MQTT_PASSWORD=$1 $M --skim --headless --mqtt 127.0.0.1:$P \
                --mqtt-user skimmer cw.wav > $1.out 2> $1.err
            echo "$1 rc=$?" >> rc.txt
        }
        run wrong; run right
        kill $B; wait $B
    )sh";
    e2e::writeFile(dir / "script.sh", script);
    runCommand(dir, "bash script.sh", "-u BLASTER");
    EXPECT_EQ(readFile(dir / "rc.txt"), "wrong rc=2\nright rc=0\n") << readFile(dir / "right.err");
    EXPECT_EQ(readFile(dir / "wrong.err"),
              "morsecard: the MQTT broker at 127.0.0.1:" + port +
                  " refused the login: Connection Refused: not authorised.\n");
    EXPECT_EQ(readFile(dir / "wrong.out"), "");
}

// TLS: with the CA that signed the broker's certificate the spot goes through; with another CA
// the run ends at its start in one line, as a refused login does.
TEST(StationLive, TlsChecksTheBrokersCertificate)
{
    if (!installed("mosquitto") || !installed("mosquitto_sub") || !installed("openssl"))
        GTEST_SKIP() << "mosquitto or openssl is not installed (scripts/install-deps.sh)";
    ScratchDir dir;
    const std::string port = std::to_string(testsupport::freeLoopbackPort());
    const std::string certificates = R"sh(
        ca() { openssl req -x509 -newkey rsa:2048 -nodes -days 2 -keyout $1.key -out $1.pem \
            -subj /CN=$1; }
        ca ca && ca other
        openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=127.0.0.1
        printf 'subjectAltName=IP:127.0.0.1\n' > server.ext
        openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
            -extfile server.ext -out server.pem
    )sh";
    e2e::writeFile(dir / "certificates.sh", certificates);
    ASSERT_EQ(runCommand(dir, "bash certificates.sh").exitCode, 0) << readFile(dir / "stderr.txt");
    const std::string d = dir.path().string();
    e2e::writeFile(dir / "broker.conf",
                   brokerConfig(port, "allow_anonymous true\ncafile " + d + "/ca.pem\ncertfile " +
                                          d + "/server.pem\nkeyfile " + d + "/server.key\n"));
    // A moment of quiet before the CQ, as a recording has: keyed from the first sample, the
    // skimmer at 8 kHz reads its C as an F, and a call no CQ was heard before is no spot.
    ASSERT_EQ(runCommand(dir, e2e::cwgen() +
                                  " --text 'CQ DE K1ABC K1ABC K' --rate 8000 --lead 0.5 -o cw.wav")
                  .exitCode,
              0);
    const std::string script = "M=" + e2e::morsecard() + "\nP=" + port + R"sh(
        mosquitto -c broker.conf > broker.log 2>&1 & B=$!
        for i in $(seq 200); do (exec 3<>/dev/tcp/127.0.0.1/$P) 2>/dev/null && break; sleep 0.05; done
        mosquitto_sub -h 127.0.0.1 -p $P --cafile ca.pem -t 'morsecard/spots/#' -v \
            > sub.txt 2> sub.err & S=$!
        for i in $(seq 200); do
            mosquitto_pub -h 127.0.0.1 -p $P --cafile ca.pem -t morsecard/spots/probe -m probe
            grep -q probe sub.txt && break; sleep 0.05
        done 2>/dev/null
        for ca in ca other; do
            $M --skim --headless --mqtt 127.0.0.1:$P --mqtt-tls $ca.pem cw.wav > $ca.out 2> $ca.err
            echo "$ca rc=$?" >> rc.txt
        done
        for i in $(seq 200); do grep -q K1ABC sub.txt && break; sleep 0.05; done
        kill $S $B; wait $S $B
    )sh";
    e2e::writeFile(dir / "script.sh", script);
    runCommand(dir, "bash script.sh", "-u BLASTER");
    EXPECT_EQ(readFile(dir / "rc.txt"), "ca rc=0\nother rc=2\n") << readFile(dir / "ca.err");
    EXPECT_EQ(count(readFile(dir / "sub.txt"), "morsecard/spots/SKIMMER {"), 1u)
        << readFile(dir / "sub.txt") << readFile(dir / "sub.err");
    EXPECT_NE(readFile(dir / "sub.txt").find("\"spot\": \"K1ABC\""), std::string::npos);
    EXPECT_EQ(readFile(dir / "other.err"),
              "morsecard: the MQTT broker at 127.0.0.1:" + port +
                  " failed the TLS check against --mqtt-tls 'other.pem' (OpenSSL Error[0]: "
                  "error:0A000086:SSL routines::certificate verify failed)\n");
}

// A broker that is never there: a warning at the start, the spots past the queue's bound (2 here)
// dropped and counted, and those queued said not taken at the end; the run's own exit code.
TEST(StationLive, SpotsPastTheQueueAreCounted)
{
    ScratchDir dir;
    makeBand(dir, "one", 11, 500);
    makeBand(dir, "two", 12, 650);
    const std::string port = std::to_string(testsupport::freeLoopbackPort());
    const std::string script = "M=" + e2e::morsecard() + "\nP=" + port + R"sh(
        cat one.raw two.raw | $M --skim --headless --spots --input - --input-rate 8000 \
            --mqtt 127.0.0.1:$P > out.txt 2> err.txt
        echo "rc=$?" > rc.txt
    )sh";
    e2e::writeFile(dir / "script.sh", script);
    runCommand(dir, "bash script.sh", "-u BLASTER MORSECARD_MQTT_QUEUE=2");
    const std::string err = readFile(dir / "err.txt");
    EXPECT_EQ(readFile(dir / "rc.txt"), "rc=0\n") << err;
    const size_t spots = count(readFile(dir / "out.txt"), "DX de ");
    ASSERT_GE(spots, 3u);
    EXPECT_EQ(count(err, "morsecard: the MQTT broker at 127.0.0.1:" + port + " does not answer"),
              1u)
        << err;
    EXPECT_NE(err.find("morsecard: " + std::to_string(spots - 2) +
                       " spot(s) were dropped while the MQTT broker was away (the queue holds 2)"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("morsecard: 2 spot(s) were not taken by the MQTT broker"), std::string::npos)
        << err;
}

// The single receiver on the screen shows the RF frequency of the tone it holds, from rigctld's
// dial and mode, and follows them.
TEST(StationLive, TheReceiversHostLineShowsTheRfFrequency)
{
    if (!installed("rigctld") || !installed("rigctl"))
        GTEST_SKIP() << "hamlib's rigctld is not installed (scripts/install-deps.sh installs it)";
    ScratchDir dir;
    ASSERT_EQ(runCommand(dir, e2e::cwgen() +
                                  " --text 'CQ CQ DE K1ABC K1ABC K1ABC CQ CQ DE K1ABC K1ABC K' "
                                  "--tone 700 --wpm 20 --rate 8000 -o cw.wav")
                  .exitCode,
              0);
    const std::string port = std::to_string(testsupport::freeLoopbackPort());
    const std::string rig = "rigctl -m 2 -r 127.0.0.1:" + port;
    const std::string start = "rigctld -m 1 -T 127.0.0.1 -t " + port +
                              " & echo $! > rigctld.pid; " + "for i in $(seq 200); do " + rig +
                              " F 14020000 2>/dev/null && break; sleep 0.05; done; " + rig +
                              " M CW 500";
    ASSERT_EQ(runCommand(dir, "bash -c " + quote(start)).exitCode, 0);
    const std::string kill = "kill $(cat rigctld.pid)";
    {
        tmuxtest::Session session("export TERM=tmux-256color; cd " + quote(dir.path().string()) +
                                      "; env -u BLASTER " + quote(MORSECARD_BINARY) +
                                      " --rig 127.0.0.1:" + port + " cw.wav; exec sleep 600",
                                  100, 30);
        EXPECT_TRUE(session.waitForText("RF 14020.70 kHz", std::chrono::milliseconds(8000)))
            << session.capturePlain();
        runCommand(dir, rig + " F 7010000 && " + rig + " M LSB 2400");
        EXPECT_TRUE(session.waitForText("RF 7009.30 kHz", std::chrono::milliseconds(3000)))
            << session.capturePlain();
        session.sendKeys({"Escape"});
    }
    runCommand(dir, kill);
}

} // namespace
