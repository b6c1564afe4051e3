/*
 * Waits built on poll that a second descriptor, an eventfd, can cut short. triggerFd adds to that
 * descriptor's counter and nothing here reads it back, so waitReadable keeps returning false for
 * it afterwards.
 */
#include "host/audio/wait_interrupt.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace host {

int offStandardFds(int fd)
{
    if (fd < 0 || fd > 2)
        return fd;
    // A duplicate does not inherit close-on-exec, so the flag is asked for again here.
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

int openEventFd()
{
    return offStandardFds(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
}

WaitInterrupt::WaitInterrupt() : fd_(openEventFd())
{
    if (fd_ < 0)
        throw std::runtime_error(std::string("cannot make an event descriptor: ") +
                                 std::strerror(errno));
}

WaitInterrupt::~WaitInterrupt()
{
    ::close(fd_);
}

void WaitInterrupt::triggerFd(int fd)
{
    const uint64_t one = 1;
    // The write can fail and set errno, which code interrupted by a signal handler may be about to
    // test.
    const int saved = errno;
    // Never drained: the descriptor stays readable. A full counter is readable too.
    [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
    errno = saved;
}

bool waitReadable(int fd, int interruptFd)
{
    pollfd fds[2] = {{fd, POLLIN, 0}, {interruptFd, POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(fds, interruptFd >= 0 ? 2 : 1, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return true; // the read that follows reports the error
        // Looked at before fd, so the interrupt wins when both are ready.
        if (interruptFd >= 0 && fds[1].revents != 0)
            return false;
        if (fds[0].revents != 0)
            return true;
    }
}

} // namespace host
