#include "host/skim/channel_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>

#include "app/main_loop.h"
#include "hw/bind.h"
#include "pc/machine.h"
#include "skim/wire.h"
#include "station/receiver_feed.h"
#include "station/screen_map.h"
#include "station/timing_assist.h"

extern char** environ;

namespace host {

namespace {

// The text window's last row, where the program writes each character it decodes.
constexpr uint32_t kRowStart = station::cellAddress({station::screen_map::kTextRow, 0});
constexpr uint32_t kTextStart =
    station::cellAddress({station::screen_map::kTextRow, station::screen_map::kTextFirstColumn});
constexpr uint32_t kTextEnd =
    station::cellAddress({station::screen_map::kTextRow, station::screen_map::kTextLastColumn + 1});
// How often the screen goes to the skimmer while it is looked at, in machine time.
constexpr uint64_t kViewMicros = 50000;
// How often the child tells how far its machine has come (so that the skimmer can put all
// channels' characters in order), in machine time.
constexpr uint64_t kProgressMicros = 100000;

// A pipe may accept only part of a block, so the rest is offered again. Callers get no failure to
// handle: a write that fails for good ends the process at once.
void writeAll(int fd, const uint8_t* bytes, size_t count)
{
    while (count > 0) {
        const ssize_t n = ::write(fd, bytes, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            _exit(3); // the skimmer has gone
        bytes += n;
        count -= static_cast<size_t>(n);
    }
}

void report(int fd, const std::vector<uint8_t>& message)
{
    writeAll(fd, message.data(), message.size());
}

// The card hears the data pipe; the signal rows on the screen go back to the skimmer, which
// moves the channel's tone onto them.
class PipeSource final : public pc::SampleSource {
public:
    PipeSource(int dataFd, int reportFd, const uint8_t* video)
        : dataFd_(dataFd), reportFd_(reportFd), video_(video)
    {
    }
    void setCardRate(uint32_t divisor) override
    {
        report(reportFd_, skim::wire::rateReport(divisor));
    }
    size_t read(uint8_t* samples, size_t count) override
    {
        const station::SignalRows rows = station::readSignalRows(video_, rows_);
        if (rows.signalRow != rows_.signalRow || rows.skip != rows_.skip || !rowsSent_) {
            rows_ = rows;
            rowsSent_ = true;
            report(reportFd_, skim::wire::rowsReport(rows.signalRow, rows.skip));
        }
        size_t got = 0;
        while (got < count && !ended_) {
            if (frameLeft_ == 0) {
                uint8_t bytes[skim::wire::kFrameHeaderBytes];
                if (!readFull(bytes, sizeof bytes))
                    break;
                const skim::wire::FrameHeader header = skim::wire::frameHeaderAt(bytes);
                frameLeft_ = header.samples;
                if (frameLeft_ > 0)
                    wpmTenths_ = header.value;
                else if (header.value == skim::wire::kViewOn ||
                         header.value == skim::wire::kViewOff)
                    viewing_ = header.value == skim::wire::kViewOn;
                else
                    keys_.push_back(header.value);
                continue;
            }
            const size_t n = std::min(frameLeft_, count - got);
            if (!readFull(samples + got, n))
                break;
            got += n;
            frameLeft_ -= n;
        }
        return got;
    }
    // The speed the channel's path measured, as of the samples read.
    double wpm() const { return wpmTenths_ / 10.0; }
    // The screen is being looked at; the keys typed there, taken once.
    bool viewing() const { return viewing_; }
    std::vector<uint16_t> takeKeys()
    {
        std::vector<uint16_t> keys;
        keys.swap(keys_);
        return keys;
    }

private:
    int dataFd_;
    int reportFd_;
    const uint8_t* video_;
    station::SignalRows rows_;
    bool rowsSent_ = false;
    bool ended_ = false;
    size_t frameLeft_ = 0;
    uint16_t wpmTenths_ = 0;
    bool viewing_ = false;
    std::vector<uint16_t> keys_;

    // Fills the whole block or returns false. End of input and a read error both set ended_, after
    // which read takes nothing more from the pipe.
    bool readFull(uint8_t* bytes, size_t count)
    {
        size_t got = 0;
        while (got < count) {
            const ssize_t n = ::read(dataFd_, bytes + got, count - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ended_ = true;
                return false;
            }
            got += static_cast<size_t>(n);
        }
        return true;
    }
};

// For tests: MORSECARD_CHANNEL_STAGGER (seconds) makes the channels' PCs late by turns, each
// by its own pattern, as a loaded machine makes them (its rate told late, its reports behind
// the others'); the skimmer's output must not change.
double staggerSeconds()
{
    const char* text = std::getenv("MORSECARD_CHANNEL_STAGGER");
    if (text == nullptr)
        return 0.0;
    const double value = std::strtod(text, nullptr);
    return value > 0.0 && value < 10.0 ? value : 0.0;
}

void stagger(double seconds, uint32_t& state)
{
    state = state * 1103515245u + 12345u;
    if ((state >> 16) % 8 == 0)
        ::usleep(static_cast<useconds_t>(seconds * 1e6));
}

[[noreturn]] void childMain(const Options& options, int dataFd, int reportFd)
{
    int code = 1;
    const double late = staggerSeconds();
    auto pattern = static_cast<uint32_t>(::getpid());
    if (late > 0.0)
        ::usleep(static_cast<useconds_t>((pattern % 4) * late * 1e6));
    try {
        pc::MachineConfig config;
        config.card = options.card;
        config.farHeapBytes = options.farHeapBytes;
        config.environment = machineEnvironment(options);
        pc::Machine machine(config);
        PipeSource source(dataFd, reportFd, machine.memory.bytes.data() + pc::kVideoBase);
        machine.setSource(&source);
        machine.setEscapeAtEnd(true);
        machine.setStandardOutputSink([](std::string_view) {});
        // The program's timing held by the assist, as the single-channel receiver has it; the
        // keys are typed at the next pass and reported, so that a run of the channel's samples
        // with them as a key script is the same run. The assist looks at the screen again once
        // the program has taken them.
        station::TimingAssist assist;
        uint64_t nextView = 0;
        uint64_t nextProgress = 0;
        uint64_t assistAfterPass = 0;
        machine.setWaitHook([&] {
            if (late > 0.0)
                stagger(late / 8.0, pattern);
            radio::ReceiverStatus status{};
            status.wpm = source.wpm();
            std::vector<uint16_t> keys;
            if (machine.passes() > assistAfterPass)
                keys = assist.keys(machine.memory.bytes.data() + pc::kVideoBase, status,
                                   1000000.0 / std::max<uint32_t>(machine.card.rateDivisor(), 1));
            if (!keys.empty())
                assistAfterPass = uint64_t{machine.passes()} + 1;
            // The operator's keys from the channel's screen, the same way.
            std::vector<uint16_t> typed = source.takeKeys();
            typed.insert(typed.begin(), keys.begin(), keys.end());
            for (const uint16_t key : typed) {
                const uint32_t pass = machine.passes() + 1;
                machine.scheduleKey(pass, key);
                report(reportFd, skim::wire::keyReport(pass, key));
            }
            const uint64_t micros = machine.elapsedMicros();
            if (micros >= nextProgress) {
                nextProgress = micros + kProgressMicros;
                report(reportFd, skim::wire::progressReport(micros));
            }
            if (source.viewing() && micros >= nextView) {
                nextView = micros + kViewMicros;
                report(reportFd,
                       skim::wire::reportBytes(skim::wire::kView,
                                               machine.memory.bytes.data() + pc::kVideoBase,
                                               pc::kVideoBytes));
            }
        });
        machine.watchStores(kTextStart, kTextEnd, [&](uint32_t physical, uint8_t glyph) {
            if ((physical - kRowStart) % 2 != 0)
                return; // an attribute byte
            report(reportFd, skim::wire::glyphReport(machine.elapsedMicros(), glyph));
        });
        code = hw::runOn(machine, &morsecardMain);
        report(reportFd, skim::wire::reportBytes(skim::wire::kScreen,
                                                 machine.memory.bytes.data() + pc::kVideoBase,
                                                 pc::kVideoBytes));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "morsecard: a channel failed: %s\n", e.what());
    }
    report(reportFd, skim::wire::exitReport(static_cast<int32_t>(code)));
    _exit(0);
}

} // namespace

namespace {

// The factory's SIGCHLD, as a byte on a pipe that its poll() watches.
int childEndedFd = -1;
void onChildEnded(int)
{
    const int saved = errno;
    const char byte = 0;
    (void)!::write(childEndedFd, &byte, 1);
    errno = saved;
}

// A channel's process that has ended, and the factory's end of its report pipe, which takes
// the 'Z' report of its wait status once it has room for it.
struct Ended {
    int reportFd;
    int32_t status;
};

// Writes 'Z' with the status when the pipe has room for it without waiting (a skimmer that
// has stopped reading must not hold the factory, nor every channel's start), then closes the
// pipe: the skimmer sees its end only once the process has been reaped. Pipes fill page by
// page: two pages free leave room for a message of a few bytes.
bool reportEnded(const Ended& ended, bool force)
{
    int waiting = 0;
    const int capacity = ::fcntl(ended.reportFd, F_GETPIPE_SZ);
    const bool room = ::ioctl(ended.reportFd, FIONREAD, &waiting) == 0 && capacity > 0 &&
                      waiting <= capacity - 8192;
    if (!room && !force)
        return false;
    if (room) {
        const std::vector<uint8_t> message = skim::wire::statusReport(ended.status);
        (void)!::write(ended.reportFd, message.data(), message.size());
    }
    ::close(ended.reportFd);
    return true;
}

// The factory's own process: forks a channel's process for each byte it reads, and hands back
// the skimmer's ends of its pipes and its process id; reaps them and reports how they ended.
[[noreturn]] void factoryMain(const Options& options, int socket)
{
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
        _exit(1);
    childEndedFd = wake[1];
    struct sigaction action {};
    action.sa_handler = &onChildEnded;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    ::sigaction(SIGCHLD, &action, nullptr);
    // A skimmer that has closed a report pipe (an error ended its run) must not end the factory
    // with the status written into it: the factory still has the children to reap.
    ::signal(SIGPIPE, SIG_IGN);
    std::map<pid_t, int> reportEnds; // of the processes running
    std::vector<Ended> ended;        // reaped, their status not yet reported
    const auto reapAll = [&](int flags) {
        int status = 0;
        for (pid_t pid; (pid = ::waitpid(-1, &status, flags)) > 0 || (pid < 0 && errno == EINTR);) {
            if (pid < 0)
                continue;
            const auto it = reportEnds.find(pid);
            if (it != reportEnds.end()) {
                ended.push_back({it->second, status});
                reportEnds.erase(it);
            }
        }
    };
    const auto reportAll = [&](bool force) {
        std::erase_if(ended, [force](const Ended& e) { return reportEnded(e, force); });
    };
    for (;;) {
        pollfd fds[2] = {{socket, POLLIN, 0}, {wake[0], POLLIN, 0}};
        // A status that waits for room is tried again a little later.
        if (::poll(fds, 2, ended.empty() ? -1 : 20) < 0 && errno != EINTR)
            break;
        if (fds[1].revents != 0) {
            char drain[64];
            while (::read(wake[0], drain, sizeof drain) > 0) {
            }
        }
        reapAll(WNOHANG);
        reportAll(false);
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
            continue;
        char request = 0;
        const ssize_t n = ::read(socket, &request, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        int data[2] = {-1, -1};
        int reports[2] = {-1, -1};
        pid_t pid = -1;
        int32_t error = 0;
        if (::pipe(data) == 0 && ::pipe(reports) == 0)
            pid = ::fork();
        if (pid < 0)
            error = errno;
        if (pid == 0) {
            ::close(socket);
            ::close(wake[0]);
            ::close(wake[1]);
            for (const auto& [other, fd] : reportEnds)
                ::close(fd);
            for (const Ended& e : ended)
                ::close(e.reportFd);
            ::signal(SIGCHLD, SIG_DFL);
            ::signal(SIGPIPE, SIG_DFL);
            ::close(data[1]);
            ::close(reports[0]);
            childMain(options, data[0], reports[1]);
        }
        // The payload: the process id, or the negated errno of a fork that failed.
        int32_t payload = pid > 0 ? pid : -error;
        iovec iov{&payload, sizeof payload};
        alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
        msghdr message{};
        message.msg_iov = &iov;
        message.msg_iovlen = 1;
        if (pid > 0) {
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(2 * sizeof(int));
            const int ends[2] = {data[1], reports[0]};
            std::memcpy(CMSG_DATA(header), ends, sizeof ends);
        }
        while (::sendmsg(socket, &message, 0) < 0 && errno == EINTR) {
        }
        // The child's end of its report pipe stays open here until it is reaped.
        if (pid > 0)
            reportEnds[pid] = reports[1];
        for (const int fd : {data[0], data[1], reports[0], pid > 0 ? -1 : reports[1]})
            if (fd >= 0)
                ::close(fd);
    }
    // The skimmer has gone: the channels' processes are waited for, so that their time counts
    // as the skimmer's (they end once their data pipes close).
    for (auto& [pid, fd] : reportEnds)
        ::close(fd);
    reportEnds.clear();
    reportAll(true);
    while (::waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
    }
    _exit(0);
}

} // namespace

std::string processLimitHint(int error)
{
    if (error != EAGAIN)
        return "";
    rlimit limit{};
    if (::getrlimit(RLIMIT_NPROC, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return " (the system's limit on processes: try fewer channels or later)";
    return " (the limit on processes, ulimit -u, is " + std::to_string(limit.rlim_cur) +
           ": raise it; the skimmer runs a process per channel)";
}

ChannelFactory::ChannelFactory(const Options& options)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        throw std::runtime_error(std::string("cannot make a socket pair: ") + std::strerror(errno));
    std::fflush(stdout);
    std::fflush(stderr);
    pid_ = ::fork();
    if (pid_ < 0) {
        const int error = errno;
        ::close(pair[0]);
        ::close(pair[1]);
        throw ChannelStartError(std::string("cannot start the channels' processes: ") +
                                std::strerror(error) + processLimitHint(error));
    }
    if (pid_ == 0) {
        ::close(pair[0]);
        factoryMain(options, pair[1]);
    }
    ::close(pair[1]);
    socket_ = pair[0];
}

ChannelFactory::~ChannelFactory()
{
    if (socket_ < 0)
        return;
    ::close(socket_);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
}

ChannelProcess ChannelFactory::start()
{
    const char request = 'C';
    while (::write(socket_, &request, 1) < 0)
        if (errno != EINTR)
            throw std::runtime_error(std::string("cannot start a channel: ") +
                                     std::strerror(errno));
    int32_t pid = -1;
    iovec iov{&pid, sizeof pid};
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n = 0;
    while ((n = ::recvmsg(socket_, &message, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    const cmsghdr* header = n > 0 ? CMSG_FIRSTHDR(&message) : nullptr;
    if (n > 0 && pid < 0)
        throw ChannelStartError(std::string("cannot start a channel's process: ") +
                                std::strerror(-pid) + processLimitHint(-pid));
    if (pid <= 0 || header == nullptr || header->cmsg_type != SCM_RIGHTS)
        throw ChannelStartError("cannot start a channel's process: the process that starts "
                                "them has gone");
    int ends[2];
    std::memcpy(ends, CMSG_DATA(header), sizeof ends);
    return {pid, ends[0], ends[1]};
}

} // namespace host
