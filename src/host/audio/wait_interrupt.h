#pragma once
// The end of a wait on a pipe or a sound device. Standard input and capture block until audio
// comes, and playback until the device takes more; a writer that goes quiet, or a device (or
// its server) that stops, would hold the run forever. Once a WaitInterrupt is triggered (from
// any thread, or from a signal handler), every wait on it returns, and goes on doing so: a
// read then ends as at the end of the input.

namespace host {

class WaitInterrupt {
public:
    WaitInterrupt();
    ~WaitInterrupt();
    WaitInterrupt(const WaitInterrupt&) = delete;
    WaitInterrupt& operator=(const WaitInterrupt&) = delete;

    // Readable from the trigger on.
    int fd() const { return fd_; }
    // Safe in a signal handler.
    void trigger() const { triggerFd(fd_); }
    static void triggerFd(int fd);

private:
    int fd_;
};

// A non-blocking event descriptor (eventfd), never one of the standard three: with standard
// output closed the first free descriptor is 1, and the program's text would go into the event
// counter. -1 with errno on failure.
int openEventFd();
// fd itself, or (when it is one of the standard three) a copy above them, fd closed.
int offStandardFds(int fd);

// Waits until fd can be read (data, its end, or an error) and returns true; returns false when
// interruptFd (if not -1) is readable first.
bool waitReadable(int fd, int interruptFd);

} // namespace host
