#pragma once
// The terminal on a pseudo-terminal: bytes as a terminal sends them for keys go in at the master
// side, and what curses writes comes out there.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/terminal/terminal.h"

namespace testsupport {

class PtyTerminal {
public:
    PtyTerminal(const std::string& termType, int rows, int columns)
    {
        winsize size{};
        size.ws_row = static_cast<unsigned short>(rows);
        size.ws_col = static_cast<unsigned short>(columns);
        if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0)
            throw std::runtime_error("openpty failed");
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        output_ = fdopen(dup(slave_), "w");
        input_ = fdopen(dup(slave_), "r");
        host::Terminal::Device device;
        device.output = output_;
        device.input = input_;
        device.termType = termType;
        try {
            terminal_ = std::make_unique<host::Terminal>("host line", device);
        } catch (...) {
            closeAll();
            throw;
        }
        drain();
    }

    ~PtyTerminal()
    {
        terminal_.reset();
        drain();
        closeAll();
    }

    host::Terminal& terminal() { return *terminal_; }

    // Everything curses wrote since the last call.
    std::string drain()
    {
        std::string out;
        std::array<char, 4096> buffer;
        for (;;) {
            const ssize_t n = read(master_, buffer.data(), buffer.size());
            if (n <= 0)
                break;
            out.append(buffer.data(), static_cast<size_t>(n));
        }
        written_ += out;
        return out;
    }

    void type(const std::string& bytes)
    {
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // The keys that the bytes give: read until count keys have come (a lone ESC comes only
    // after curses' ESC delay) or a second has passed.
    std::vector<uint16_t> keysFor(const std::string& bytes, size_t count)
    {
        type(bytes);
        std::vector<uint16_t> keys;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (keys.size() < count && std::chrono::steady_clock::now() < deadline) {
            pollfd in{terminal_->inputFd(), POLLIN, 0};
            poll(&in, 1, 5);
            const std::vector<uint16_t> more = terminal_->readKeys();
            keys.insert(keys.end(), more.begin(), more.end());
        }
        drain();
        return keys;
    }
    // Lets the terminal take in what has happened (a new size) when no key is typed.
    std::vector<uint16_t> readKeys()
    {
        std::vector<uint16_t> keys = terminal_->readKeys();
        drain();
        return keys;
    }

    void resize(int rows, int columns)
    {
        winsize size{};
        size.ws_row = static_cast<unsigned short>(rows);
        size.ws_col = static_cast<unsigned short>(columns);
        ioctl(master_, TIOCSWINSZ, &size);
        // curses learns of a new size through SIGWINCH, which the process group of the pty's
        // foreground would get; this process is not in it.
        raise(SIGWINCH);
    }

    const std::string& written() const { return written_; }

private:
    void closeAll()
    {
        std::fclose(output_);
        std::fclose(input_);
        close(slave_);
        close(master_);
    }

    int master_ = -1;
    int slave_ = -1;
    std::FILE* output_ = nullptr;
    std::FILE* input_ = nullptr;
    std::unique_ptr<host::Terminal> terminal_;
    std::string written_;
};

} // namespace testsupport
