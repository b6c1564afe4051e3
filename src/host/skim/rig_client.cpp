/*
 * Keeps the last known dial up to date from a background thread that connects to rigctld, polls it
 * and reconnects after a failure. run() owns the connection: query() sends one round of commands
 * and stores the result under mutex_, and readLine() cuts the replies out of the byte stream.
 * Other threads only copy the dial or wait for the first answer. Sockets are non-blocking, and the
 * waits on them also watch the wake_ pipe, so that the destructor can cut a wait short.
 */
#include "host/skim/rig_client.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace host {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kLongestReply = 256; // a line of rigctld's longer than this is not its

// Rounds to the nearest millisecond for poll: 0.2 gives 200, and 0.0 gives 0, which makes poll
// return at once.
int milliseconds(double seconds)
{
    return static_cast<int>(std::lround(seconds * 1000.0));
}

// A connection to host:port within the deadline, or -1 with the reason.
int connectTo(const HostPort& address, int wakeFd, std::string& reason)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(address.port);
    if (const int error = ::getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found);
        error != 0) {
        reason = ::gai_strerror(error);
        return -1;
    }
    int fd = -1;
    // Addresses are tried in the resolver's order until one connects. The time allowed applies to
    // each one, so two silent addresses can take two seconds.
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            reason = std::strerror(errno);
            continue;
        }
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0)
            break;
        if (errno == EINPROGRESS) {
            pollfd fds[2] = {{fd, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
            const int ready = ::poll(fds, 2, milliseconds(RigClient::kAnswerSeconds));
            int error = 0;
            socklen_t length = sizeof error;
            // A socket becomes writable when its connection attempt ends, whether well or badly;
            // SO_ERROR tells which.
            if (ready > 0 && fds[0].revents != 0 &&
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)
                break;
            reason = ready == 0 ? "no answer within a second"
                                : std::strerror(error != 0 ? error : ECONNREFUSED);
        } else {
            reason = std::strerror(errno);
        }
        ::close(fd);
        // Without this the function would return a descriptor already closed once the last address
        // had failed.
        fd = -1;
    }
    ::freeaddrinfo(found);
    return fd;
}

} // namespace

// The thread starts last, when the pipe it polls exists; if the pipe cannot be made, the throw
// leaves no thread to join.
RigClient::RigClient(const HostPort& address, const std::optional<skim::Dial>& start)
    : address_(address), dial_(start)
{
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
    thread_ = std::thread([this] { run(); });
}

RigClient::~RigClient()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    // The byte is never read, so the pipe stays readable and each later poll on it returns at
    // once, wherever the thread is. The flag is set first, so that the thread finds it when it
    // wakes.
    const char byte = 0;
    (void)!::write(wake_[1], &byte, 1);
    // The pipe may be closed only after the join, as the thread polls its reading end until then.
    thread_.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
}

std::optional<skim::Dial> RigClient::dial() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return dial_;
}

// answeredOnce_ is not reset when the connection is lost, so after the first answer this returns
// true without waiting.
bool RigClient::waitForAnswer(double seconds)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return answered_.wait_for(lock, std::chrono::duration<double>(seconds),
                              [this] { return answeredOnce_; });
}

std::string RigClient::where() const
{
    return "rigctld at " + address_.host + ":" + std::to_string(address_.port);
}

// The outer loop makes one connection a turn and the inner one polls it until a query fails. The
// waits between failed connections are 0, 0.5, 1, 2, 4, 8 and then 8 seconds again; one good
// answer sets them back to 0.
void RigClient::run()
{
    double retry = 0.0; // the first retry after a loss is at once
    bool down = false;  // a warning has been given and not yet taken back
    bool everAnswered = false;
    for (;;) {
        std::string reason;
        const int fd = connectTo(address_, wake_[0], reason);
        if (fd >= 0) {
            // New for each connection, so that half a line left from a broken one cannot be joined
            // to the next one's first reply.
            std::string buffer;
            while (query(fd, buffer, reason)) {
                if (down)
                    std::fprintf(stderr, "morsecard: %s answers again\n", where().c_str());
                down = false;
                everAnswered = true;
                retry = 0.0;
                if (!pause(kPollSeconds)) {
                    ::close(fd);
                    return;
                }
            }
            ::close(fd);
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Checked before the warning, since a stop also makes connecting or reading fail and
            // is not a loss to report.
            if (stopping_)
                return;
            // One warning for each outage: `down` stays set through the retries until a query
            // succeeds.
            if (!down) {
                char kept[96] = "";
                if (dial_)
                    std::snprintf(kept, sizeof kept, "; the dial stays at %.3f kHz",
                                  dial_->hz / 1e3);
                std::fprintf(stderr, "morsecard: %s %s (%s)%s; trying again\n", where().c_str(),
                             everAnswered ? "was lost" : "does not answer", reason.c_str(), kept);
            }
        }
        down = true;
        if (!pause(retry))
            return;
        // The clamp lifts the first zero to kFirstRetrySeconds; doubling alone would stay at zero.
        retry = std::clamp(retry * 2.0, kFirstRetrySeconds, kLongestRetrySeconds);
    }
}

// Both commands go out in one write and three lines are expected back: frequency, mode, passband.
// A false return makes run() close the connection, which also discards replies still unread, so
// the next query cannot take them for its own.
bool RigClient::query(int fd, std::string& buffer, std::string& reason)
{
    constexpr char kAsk[] = "f\nm\n";
    // MSG_NOSIGNAL turns a write to a closed connection into an error here; otherwise SIGPIPE
    // could end the whole process.
    if (::send(fd, kAsk, sizeof kAsk - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof kAsk - 1)) {
        reason = errno != 0 ? std::strerror(errno) : "a short write";
        return false;
    }
    std::string frequency, mode, passband;
    if (!readLine(fd, buffer, frequency, reason))
        return false;
    const std::optional<double> hz = skim::parseFrequencyReply(frequency);
    if (!hz) {
        const std::optional<int> code = skim::parseErrorReply(frequency);
        reason = code ? "it cannot read the rig's frequency: error " + std::to_string(*code)
                      : "an answer that is not a frequency";
        return false;
    }
    if (!readLine(fd, buffer, mode, reason))
        return false;
    if (skim::parseErrorReply(mode)) {
        reason = "it cannot read the rig's mode";
        return false;
    }
    // The passband is not used, but its line has to be consumed or the next query would read it as
    // the frequency.
    if (!readLine(fd, buffer, passband, reason))
        return false;
    std::lock_guard<std::mutex> lock(mutex_);
    // A mode that tells no sideband keeps the one already known, or Upper when there is no dial
    // yet.
    const skim::Sideband sideband =
        skim::sidebandOfMode(mode).value_or(dial_ ? dial_->sideband : skim::Sideband::Upper);
    // Frequency and sideband are replaced together under the lock, so a reader cannot get one new
    // and the other old.
    dial_ = skim::Dial{*hz, sideband};
    if (!answeredOnce_) {
        answeredOnce_ = true;
        answered_.notify_all();
    }
    return true;
}

// Takes one line, without its newline, and leaves what follows in the buffer for the next call.
// The deadline covers the whole line, so a peer sending a byte at a time cannot extend it.
bool RigClient::readLine(int fd, std::string& buffer, std::string& line, std::string& reason)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds(kAnswerSeconds));
    for (;;) {
        if (const size_t end = buffer.find('\n'); end != std::string::npos) {
            line = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            return true;
        }
        // Tested after the search for a newline, so several complete lines received together pass
        // however long they are in sum; only more than 256 bytes with no newline fail.
        if (buffer.size() > kLongestReply) {
            reason = "a line too long to be its answer";
            return false;
        }
        // Rounded up, so 0.4 ms left still waits 1 ms; zero or less then means the deadline has
        // really passed.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            reason = "no answer within a second";
            return false;
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // An interrupted poll leaves both revents at zero, so it falls through to the `continue`
        // below and waits for the time left.
        if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) {
            reason = std::strerror(errno);
            return false;
        }
        if (fds[1].revents != 0) {
            reason = "stopping";
            return false;
        }
        if (fds[0].revents == 0)
            continue;
        char bytes[kLongestReply];
        const ssize_t n = ::recv(fd, bytes, sizeof bytes, 0);
        // EAGAIN and EINTR are no failure, as poll may report data that recv then does not find;
        // the loop simply waits again.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            reason = n == 0 ? "it closed the connection" : std::strerror(errno);
            return false;
        }
        if (n > 0)
            buffer.append(bytes, static_cast<size_t>(n));
    }
}

// Sleeps by polling the wake pipe. The result comes from stopping_, not from poll, so a signal
// merely shortens the pause.
bool RigClient::pause(double seconds)
{
    pollfd wake{wake_[0], POLLIN, 0};
    ::poll(&wake, 1, milliseconds(seconds));
    std::lock_guard<std::mutex> lock(mutex_);
    return !stopping_;
}

} // namespace host
