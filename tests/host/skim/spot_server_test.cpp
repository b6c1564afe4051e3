#include "host/skim/spot_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "host/skim/spots.h"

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
    char folder[] = "/tmp/morsecard-spots-XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(folder);
    const auto out = dir / "client.txt";
    // socat sends the call, then keeps the connection open until the server ends it.
    const std::string command =
        "(printf 'n0call\\r\\n'; sleep 20) | timeout 20 socat - TCP:127.0.0.1:" +
        std::to_string(server.port()) + " > " + out.string() + " 2>&1 &";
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
            host::spotLine({"TEST", 14000.0 + i % 100, "K1ABC", i % 40, 24, "CQ", 17, i % 60}));
    const std::string last = host::spotLine({"TEST", 14099.0, "K1END", 9, 24, "CQ", 17, 59});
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

// The server listens on the loopback address unless told otherwise.
TEST(SpotServer, ListensOnLoopbackByDefault)
{
    host::SpotServer server("127.0.0.1", 0, "TEST");
    EXPECT_GT(server.port(), 0);
    EXPECT_THROW(host::SpotServer("not an address", 0, "TEST"), std::runtime_error);
}

} // namespace
