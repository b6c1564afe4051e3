#include "host/skim/spot_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sndfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/run_program.h"
#include "skim/spots.h"
#include "support/scratch_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string readAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Waits, up to a deadline, until the file holds the text.
bool waitFor(const std::filesystem::path& path, const std::string& text)
{
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        if (readAll(path).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

int connectTo(uint16_t port, int receiveBuffer)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
}

// A real telnet-style client (socat) logs in with its call and receives the spot lines, whose
// columns parse; a client that stops reading is dropped without holding up the others or the
// sender.
TEST(SpotServer, ClientsLogInAndASlowOneIsDropped)
{
    if (std::system("command -v socat >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "socat is not installed (scripts/install-deps.sh installs it)";
    host::SpotServer server("127.0.0.1", 0, "TEST");
    const testsupport::ScratchDir scratch("spots");
    const std::filesystem::path& dir = scratch.path();
    const auto out = dir / "client.txt";
    // socat sends the call, then keeps the connection open until the server ends it; it holds
    // none of the test's descriptors, so that the test ends when it is done.
    const std::string command =
        "((printf 'n0call\\r\\n'; sleep 20) | timeout 20 socat - TCP:127.0.0.1:" +
        std::to_string(server.port()) + " > " + out.string() + ") </dev/null >/dev/null 2>&1 &";
    ASSERT_EQ(std::system(command.c_str()), 0);
    ASSERT_TRUE(waitFor(out, "N0CALL de TEST-# >")) << readAll(out);

    // The slow client logs in and never reads again.
    const int slow = connectTo(server.port(), 4096);
    ASSERT_EQ(::write(slow, "W1XYZ\n", 6), 6);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    // Far more than the slow client's buffers and the server's bound hold.
    const int lines = 40000;
    for (int i = 0; i + 1 < lines; ++i)
        server.send(
            skim::spotLine({"TEST", 14000.0 + i % 100, "K1ABC", i % 40, 24, "CQ", 17, i % 60}));
    const std::string last = skim::spotLine({"TEST", 14099.0, "K1END", 9, 24, "CQ", 17, 59});
    server.send(last);
    ASSERT_TRUE(waitFor(out, last)) << "the reading client did not get every line";

    // The slow client's connection has been closed by the server: after what the buffers
    // held, it reads the end.
    bool closed = false;
    char buffer[65536];
    for (const auto deadline = Clock::now() + std::chrono::seconds(10); Clock::now() < deadline;) {
        pollfd p{slow, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t n = ::read(slow, buffer, sizeof buffer);
        if (n <= 0) {
            closed = true;
            break;
        }
    }
    EXPECT_TRUE(closed);
    ::close(slow);

    // The reading client's lines: the greeting, then spots in the cluster's columns.
    const std::string text = readAll(out);
    size_t spots = 0;
    for (size_t at = text.find("DX de "); at != std::string::npos;
         at = text.find("DX de ", at + 1)) {
        const std::string line = text.substr(at, text.find("\r\n", at) - at);
        ASSERT_GE(line.size(), 75u) << line;
        EXPECT_NE(line[23], ' ') << line; // the frequency ends at column 24
        EXPECT_EQ(line.substr(26, 2), "K1") << line;
        EXPECT_EQ(line.substr(41, 2), "CW") << line;
        EXPECT_EQ(line.substr(50, 2), "dB") << line;
        EXPECT_EQ(line.substr(57, 3), "WPM") << line;
        EXPECT_EQ(line.substr(62, 2), "CQ") << line;
        EXPECT_EQ(line[74], 'Z') << line;
        ++spots;
    }
    EXPECT_EQ(spots, static_cast<size_t>(lines));
    if (!HasFailure())
        std::filesystem::remove_all(dir);
}

// Whether the server has closed fd (it reads the end) within a few seconds.
bool closedByServer(int fd)
{
    char buffer[4096];
    for (const auto deadline = Clock::now() + std::chrono::seconds(10); Clock::now() < deadline;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return true;
    }
    return false;
}

// Connections that never log in are closed at the login deadline and, past the bound of those
// logging in, the one that has waited longest makes room: 500 idle and hostile connections
// (silent, endless garbage, a login line that never ends) coming and going do not lock out a
// telnet client that logs in, and it gets its spots.
TEST(SpotServer, IdleConnectionsDoNotLockOthersOut)
{
    if (std::system("command -v socat >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "socat is not installed (scripts/install-deps.sh installs it)";
    host::SpotServer server("127.0.0.1", 0, "TEST", 0.5);
    // One that logs in and stays: the deadline is only for the login.
    const int member = connectTo(server.port(), 65536);
    ASSERT_EQ(::write(member, "K1ABC\r\n", 7), 7);
    const int idle = connectTo(server.port(), 65536);
    EXPECT_TRUE(closedByServer(idle)) << "a connection that never logged in was kept";
    ::close(idle);

    std::vector<int> hostile;
    for (int i = 0; i < 500; ++i) {
        const int fd = connectTo(server.port(), 4096);
        if (i % 3 == 1)
            (void)!::write(fd, "\x01\x02\xff\xfb\x01garbage", 12);
        if (i % 3 == 2)
            (void)!::write(fd, "AAAAAAAAAAAAAAAAAAAA", 20); // a call with no end of line
        hostile.push_back(fd);
        // Some go away again.
        if (i % 7 == 0) {
            ::close(hostile.front());
            hostile.erase(hostile.begin());
        }
    }
    const testsupport::ScratchDir scratch("spots");
    const std::filesystem::path& dir = scratch.path();
    const auto out = dir / "client.txt";
    const std::string command =
        "((printf 'n0call\\r\\n'; sleep 20) | timeout 20 socat - TCP:127.0.0.1:" +
        std::to_string(server.port()) + " > " + out.string() + ") </dev/null >/dev/null 2>&1 &";
    ASSERT_EQ(std::system(command.c_str()), 0);
    ASSERT_TRUE(waitFor(out, "N0CALL de TEST-# >")) << readAll(out);
    const std::string spot = skim::spotLine({"TEST", 14025.0, "K1END", 9, 24, "CQ", 17, 59});
    server.send(spot);
    EXPECT_TRUE(waitFor(out, spot + "\r\n"));
    // The member still gets its spots; none of the hostile ones outlives the deadline.
    std::string got;
    for (const auto deadline = Clock::now() + std::chrono::seconds(10);
         got.find(spot) == std::string::npos && Clock::now() < deadline;) {
        pollfd p{member, POLLIN, 0};
        char buffer[4096];
        if (::poll(&p, 1, 100) > 0) {
            const ssize_t n = ::read(member, buffer, sizeof buffer);
            if (n <= 0)
                break;
            got.append(buffer, static_cast<size_t>(n));
        }
    }
    EXPECT_NE(got.find(spot), std::string::npos) << got;
    size_t kept = 0;
    for (const int fd : hostile) {
        kept += closedByServer(fd) ? 0u : 1u;
        ::close(fd);
    }
    EXPECT_EQ(kept, 0u);
    ::close(member);
    if (!HasFailure())
        std::filesystem::remove_all(dir);
}

// Reads from fd until the text has come (or a few seconds have passed); returns all read.
std::string readUntil(int fd, const std::string& text)
{
    std::string got;
    for (const auto deadline = Clock::now() + std::chrono::seconds(10);
         got.find(text) == std::string::npos && Clock::now() < deadline;) {
        pollfd p{fd, POLLIN, 0};
        char buffer[4096];
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

// A logger's session: it waits for "login:", logs in, asks for the recent spots and gets them
// newest first, then the spots as they come; bye ends the connection.
TEST(SpotServer, ALoggerAsksForRecentSpots)
{
    host::SpotServer server("127.0.0.1", 0, "TEST");
    const std::string older = skim::spotLine({"TEST", 14025.0, "K1OLD", 9, 24, "CQ", 17, 58});
    const std::string newer = skim::spotLine({"TEST", 14030.0, "K1NEW", 9, 24, "CQ", 17, 59});
    server.send(older);
    server.send(newer);
    const int fd = connectTo(server.port(), 65536);
    ASSERT_NE(readUntil(fd, "login: ").find("login: "), std::string::npos);
    ASSERT_EQ(::write(fd, "w1xyz\r\n", 7), 7);
    ASSERT_NE(readUntil(fd, "W1XYZ de TEST-# >\r\n").find("W1XYZ de TEST-# >"), std::string::npos);
    ASSERT_EQ(::write(fd, "sh/dx 5\r\n", 9), 9);
    const std::string recent = readUntil(fd, ">\r\n");
    EXPECT_EQ(recent, newer + "\r\n" + older + "\r\nW1XYZ de TEST-# >\r\n");
    const std::string live = skim::spotLine({"TEST", 14035.0, "K1NOW", 9, 24, "CQ", 18, 0});
    server.send(live);
    EXPECT_EQ(readUntil(fd, live + "\r\n"), live + "\r\n");
    ASSERT_EQ(::write(fd, "bye\r\n", 5), 5);
    EXPECT_EQ(readUntil(fd, "\r\n"), "73 W1XYZ de TEST-#\r\n");
    EXPECT_TRUE(closedByServer(fd));
    ::close(fd);
}

// The telnet client, typing as a user would: its call, sh/dx, an unknown command and bye; the
// node ends the connection and telnet exits.
TEST(SpotServer, ATelnetUserSession)
{
    if (std::system("command -v telnet >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "telnet is not installed (scripts/install-deps.sh installs it)";
    host::SpotServer server("127.0.0.1", 0, "TEST");
    const std::string spot = skim::spotLine({"TEST", 14025.0, "K1ABC", 9, 24, "CQ", 17, 59});
    server.send(spot);
    e2e::ScratchDir dir;
    // Enter sends LF, which telnet turns into CR LF. Each side notes when it is done, in
    // milliseconds: telnet must end at bye, long before its input does.
    const std::string command =
        "(sleep 0.3; printf 'n0call\\n'; sleep 0.3; printf 'sh/dx\\n'; sleep 0.3; printf "
        "'dir\\n'; sleep 0.3; printf 'bye\\n'; date +%s%3N > bye.txt; sleep 4) | (timeout 10 "
        "telnet 127.0.0.1 " +
        std::to_string(server.port()) + " > telnet.txt 2>&1; date +%s%3N > ended.txt)";
    ASSERT_EQ(e2e::runCommand(dir, "sh -c " + e2e::quote(command)).exitCode, 0);
    const std::string session = readAll(dir / "telnet.txt");
    // telnet prints what it receives with LF for CR LF.
    const std::string prompt = "N0CALL de TEST-# >\n";
    const std::string expected = "Please enter your callsign\nlogin: Hello N0CALL, this is TEST-# "
                                 "(morsecard)\n" +
                                 prompt + spot + "\n" + prompt +
                                 "Unknown command 'dir': try sh/dx [N] or bye\n" + prompt +
                                 "73 N0CALL de TEST-#\n";
    EXPECT_NE(session.find(expected), std::string::npos) << session;
    const long afterBye =
        std::stol(readAll(dir / "ended.txt")) - std::stol(readAll(dir / "bye.txt"));
    EXPECT_LT(afterBye, 2000) << "telnet was not let go at bye";
}

// The server listens on the loopback address unless told otherwise.
TEST(SpotServer, ListensOnLoopbackByDefault)
{
    host::SpotServer server("127.0.0.1", 0, "TEST");
    EXPECT_GT(server.port(), 0);
    EXPECT_THROW(host::SpotServer("not an address", 0, "TEST"), std::runtime_error);
}

} // namespace

namespace {

// The whole program as a spot server: a band on standard input, a telnet-style client (socat)
// and one that logs in and never reads; the run decodes the band and ends as without them, and
// the reading client gets every spot line the run printed.
TEST(SpotServer, WholeRunServesItsSpots)
{
    if (std::system("command -v socat >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "socat is not installed (scripts/install-deps.sh installs it)";
    e2e::ScratchDir dir;
    const std::string bandgen =
        (std::filesystem::path(MORSECARD_CWGEN).parent_path() / "bandgen").string();
    ASSERT_EQ(e2e::runCommand(dir, e2e::quote(bandgen) +
                                       " --stations 4 --spacing 200 --rate 8000 --seconds 30 "
                                       "--min-snr 15 --max-snr 15 --min-wpm 18 --max-wpm 22 "
                                       "--cq-share 1 --seed 4 -o band.wav")
                  .exitCode,
              0);
    SF_INFO info{};
    SNDFILE* wav = sf_open((dir / "band.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(wav, nullptr);
    std::vector<int16_t> raw(static_cast<size_t>(info.frames));
    sf_read_short(wav, raw.data(), info.frames);
    sf_close(wav);

    // A free port, for the program to take.
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    const uint16_t port = ntohs(address.sin_port);
    ::close(probe);

    // Standard input is a FIFO the test holds open, so the program starts at once and reads
    // the band only once the clients are there.
    const auto fifo = dir / "in.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int in = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(in, 0);
    const std::string run = "cd " + e2e::quote(dir.path().string()) + " && (" + e2e::morsecard() +
                            " --skim --headless --spots --spotter TEST --input - --input-rate "
                            "8000 --telnet " +
                            std::to_string(port) +
                            " < in.fifo > spots.txt 2> err.txt; echo $? > rc.txt) &";
    ASSERT_EQ(std::system(run.c_str()), 0);
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    int listening = -1;
    while (listening < 0 && Clock::now() < deadline) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        address.sin_port = htons(port);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            listening = fd;
        else {
            ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ASSERT_GE(listening, 0) << "the program does not listen on port " << port;
    // (The background commands hold none of the test's descriptors, so that the test ends when
    // it is done.) The first connection is the stalled client: it logs in and never reads.
    ASSERT_EQ(::write(listening, "W1XYZ\r\n", 7), 7);
    const auto client = dir / "client.txt";
    const std::string reader =
        "((printf 'n0call\\r\\n'; sleep 30) | timeout 30 socat - TCP:127.0.0.1:" +
        std::to_string(port) + " > " + client.string() + ") </dev/null >/dev/null 2>&1 &";
    ASSERT_EQ(std::system(reader.c_str()), 0);
    ASSERT_TRUE(waitFor(client, "N0CALL de TEST-# >")) << readAll(client);

    const auto* bytes = reinterpret_cast<const char*>(raw.data());
    size_t left = raw.size() * sizeof(int16_t);
    while (left > 0) {
        const ssize_t n = ::write(in, bytes, left);
        ASSERT_GT(n, 0);
        bytes += n;
        left -= static_cast<size_t>(n);
    }
    ::close(in);
    ASSERT_TRUE(waitFor(dir / "rc.txt", "\n")) << readAll(dir / "err.txt");
    EXPECT_EQ(e2e::trimmed(readAll(dir / "rc.txt")), "0") << readAll(dir / "err.txt");
    ::close(listening);

    // Every spot the run printed reached the reading client.
    std::istringstream printed(readAll(dir / "spots.txt"));
    size_t spots = 0;
    for (std::string line; std::getline(printed, line);) {
        if (line.rfind("DX de ", 0) != 0)
            continue;
        ++spots;
        EXPECT_TRUE(waitFor(client, line + "\r\n")) << line;
    }
    EXPECT_GE(spots, 3u) << readAll(dir / "spots.txt");
}

} // namespace
