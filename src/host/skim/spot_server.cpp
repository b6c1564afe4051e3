/*
 * Serves text lines to TCP clients from a single thread that waits in poll(). Callers of send()
 * put a line in a queue and write a byte to a pipe, which wakes the thread; it takes the queue,
 * hands what clients sent to their sessions, and adds replies and lines to each client's buffer,
 * sent as far as the socket takes it. The mutex guards the queue and the stop flag; the client
 * list and the history belong to the thread until the destructor has joined it.
 */
#include "host/skim/spot_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace host {

namespace {
constexpr size_t kReadBytes = 256;

void nonBlocking(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}
} // namespace

// A constructor that throws gets no destructor call, so each failure after the socket is opened
// closes it here. The thread starts last, when all it reads is set.
SpotServer::SpotServer(const std::string& bindAddress, uint16_t port, const std::string& nodeCall,
                       double loginSeconds)
    : nodeCall_(nodeCall),
      loginDeadline_(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(loginSeconds)))
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // Takes a numeric address only, not a host name, and is checked before there is a descriptor
    // to close.
    if (::inet_pton(AF_INET, bindAddress.c_str(), &address.sin_addr) != 1)
        throw std::runtime_error("--telnet-bind '" + bindAddress +
                                 "': give an IPv4 address such as 127.0.0.1 or 0.0.0.0");
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Lets a restarted server bind its port while connections of the last run are still in
    // TIME_WAIT.
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (listener_ < 0 ||
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, SOMAXCONN) != 0) {
        // Taken before close(), which may change errno.
        const std::string reason = std::strerror(errno);
        if (listener_ >= 0)
            ::close(listener_);
        throw std::runtime_error("cannot serve spots on " + bindAddress + " port " +
                                 std::to_string(port) + ": " + reason);
    }
    // With port 0 the kernel picks a free port; reading it back lets port() give the real one.
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    nonBlocking(listener_);
    // Both ends are non-blocking: the thread's draining read ends when the pipe is empty, and
    // send() does not wait when it is full.
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(listener_);
        throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
    }
    thread_ = std::thread([this] { serve(); });
}

SpotServer::~SpotServer()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    // Without this byte a poll() with no timeout would sleep on and the join would hang.
    const char byte = 0;
    (void)!::write(wake_[1], &byte, 1);
    // Only after the join may the clients and descriptors be touched from here, as the thread uses
    // them without a lock.
    thread_.join();
    for (const Client& c : clients_)
        ::close(c.fd);
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void SpotServer::send(const std::string& line)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Queued before the byte is written: the other way round, the thread could drain the byte,
        // find no line and sleep again.
        queued_.push_back(line);
    }
    const char byte = 0;
    (void)!::write(wake_[1], &byte, 1); // a full pipe already wakes the server
}

void SpotServer::serve()
{
    for (;;) {
        // Entry 0 is the pipe, 1 the listener, and client i is at i + 2, so the client list must
        // keep its order and size until the results are read.
        std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        // The wait ends by the first login deadline.
        const auto now = std::chrono::steady_clock::now();
        auto due = std::chrono::steady_clock::time_point::max();
        for (const Client& c : clients_) {
            // POLLOUT is asked for only with output waiting; an idle socket is nearly always
            // writable and would make poll() return at once.
            fds.push_back({c.fd, static_cast<short>(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0});
            if (!c.session.loggedIn())
                due = std::min(due, c.connected + loginDeadline_);
        }
        int timeout = -1;
        // Rounded up so that the wait does not end just before the deadline and spin: 12.3 ms left
        // gives 13. A deadline already past gives 0.
        if (due != std::chrono::steady_clock::time_point::max())
            timeout = static_cast<int>(std::clamp<long>(
                std::chrono::ceil<std::chrono::milliseconds>(due - now).count(), 0, 60000));
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
            return;
        if (fds[0].revents != 0) {
            char drain[64];
            while (::read(wake_[0], drain, sizeof drain) > 0) {
            }
        }
        std::vector<std::string> lines;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) {
                // What is waiting goes out to those who take it now, then the server ends.
                for (Client& c : clients_)
                    if (c.session.loggedIn() && !c.session.ended()) {
                        for (const std::string& l : queued_)
                            c.out += l + "\r\n";
                        writeTo(c);
                    }
                return;
            }
            // The swap keeps the lock short, so send() does not wait while sockets are served.
            lines.swap(queued_);
        }
        // Clients are only marked in the loop and erased after it, which keeps i in step with the
        // poll results.
        std::vector<bool> drop(clients_.size(), false);
        const auto after = std::chrono::steady_clock::now();
        for (size_t i = 0; i < clients_.size(); ++i) {
            Client& c = clients_[i];
            const short events = fds[i + 2].revents;
            if (events & (POLLERR | POLLHUP | POLLNVAL))
                drop[i] = true;
            else if (!c.session.loggedIn() && after - c.connected >= loginDeadline_)
                drop[i] = true; // it did not log in in time
            else if (events & POLLIN)
                readFrom(c);
            if (c.fd < 0)
                drop[i] = true;
            // Tested after the read, so a client whose login was completed in this pass gets these
            // lines too.
            if (!drop[i] && c.session.loggedIn() && !c.session.ended())
                for (const std::string& l : lines)
                    c.out += l + "\r\n";
            if (!drop[i] && !writeTo(c))
                drop[i] = true;
            // A client that said bye gets its answer as far as its socket takes it.
            if (c.session.ended())
                drop[i] = true;
        }
        // After the clients' commands: a sh/dx answered now shows the spots before these,
        // which follow it as they would have anyway.
        for (const std::string& l : lines)
            history_.add(l);
        // Backwards, so that an erase moves only clients already dealt with: with 1 and 3 marked,
        // 3 goes first and 1 keeps its index.
        for (size_t i = clients_.size(); i-- > 0;)
            if (drop[i]) {
                if (clients_[i].fd >= 0)
                    ::close(clients_[i].fd);
                clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(i));
            }
        // Last, since a new client has no entry in this pass's poll results.
        if (fds[1].revents & POLLIN)
            accept();
    }
}

void SpotServer::accept()
{
    // Takes all waiting connections; the non-blocking listener ends the loop when none is left.
    for (;;) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        size_t loggedIn = 0;
        for (const Client& c : clients_)
            loggedIn += c.session.loggedIn() ? 1u : 0u;
        // Clients are appended as they connect and erasing keeps their order, so the first one not
        // logged in is the oldest. With 16 logging in, it is closed and the new one makes 16
        // again.
        if (clients_.size() - loggedIn >= kMostLoggingIn) {
            // The one that has waited longest to log in makes room.
            for (auto it = clients_.begin(); it != clients_.end(); ++it)
                if (!it->session.loggedIn()) {
                    ::close(it->fd);
                    clients_.erase(it);
                    // The erase invalidates the iterator, so the loop must end here.
                    break;
                }
        }
        if (loggedIn >= kMostClients) {
            const char full[] = "The node is full: try later\r\n";
            (void)!::send(fd, full, sizeof full - 1, MSG_NOSIGNAL);
            ::close(fd);
            continue;
        }
        Client c{fd, skim::ClusterSession(nodeCall_), std::chrono::steady_clock::now(),
                 std::string(skim::ClusterSession::greeting())};
        writeTo(c);
        clients_.push_back(std::move(c));
    }
}

// Reads once per pass, so a talkative client cannot hold up the others: 600 waiting bytes take
// three passes (256, 256, 88), as poll() reports the rest again.
void SpotServer::readFrom(Client& c)
{
    char bytes[kReadBytes];
    const ssize_t n = ::read(c.fd, bytes, sizeof bytes);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        ::close(c.fd);
        // Tells serve() that the descriptor is closed; closing the number twice could hit a
        // connection that has since been given it.
        c.fd = -1;
        return;
    }
    if (n > 0)
        c.out += c.session.receive(std::string_view(bytes, static_cast<size_t>(n)), history_);
}

// Sends until the buffer is empty or the socket is full; the rest waits for POLLOUT. The limit
// applies to what is left: of 100 KB with 30 KB taken, 70 KB remain, over the 64 KB allowed, so
// the result is false.
bool SpotServer::writeTo(Client& c)
{
    while (!c.out.empty()) {
        // MSG_NOSIGNAL makes a connection closed by the peer an error return instead of a SIGPIPE,
        // which by default ends the process.
        const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            break;
        if (n <= 0)
            return false;
        c.out.erase(0, static_cast<size_t>(n));
    }
    // A client that does not take what it is sent is dropped, not waited for.
    return c.out.size() <= kClientBufferBytes;
}

} // namespace host
