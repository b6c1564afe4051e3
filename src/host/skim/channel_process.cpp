#include "host/skim/channel_process.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "app/main_loop.h"
#include "host/receiver_feed.h"
#include "host/timing_assist.h"
#include "pc/machine.h"

extern char** environ;

namespace host {

namespace {

// The text window's last row, where the program writes each character it decodes.
constexpr uint32_t kTextRow = 10;
constexpr uint32_t kFirstColumn = 1;
constexpr uint32_t kLastColumn = 34;
constexpr uint32_t kRowStart = pc::kVideoBase + kTextRow * 160;
constexpr size_t kFrameHeader = 4;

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

void report(int fd, char type, const void* payload, size_t length)
{
    std::vector<uint8_t> message(3 + length);
    message[0] = static_cast<uint8_t>(type);
    message[1] = static_cast<uint8_t>(length);
    message[2] = static_cast<uint8_t>(length >> 8);
    std::memcpy(message.data() + 3, payload, length);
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
    void setCardRate(uint32_t divisor) override { report(reportFd_, 'R', &divisor, 4); }
    size_t read(uint8_t* samples, size_t count) override
    {
        const SignalRows rows = readSignalRows(video_, rows_);
        if (rows.signalRow != rows_.signalRow || rows.skip != rows_.skip || !rowsSent_) {
            rows_ = rows;
            rowsSent_ = true;
            const uint32_t payload[2] = {rows.signalRow, rows.skip};
            report(reportFd_, 'W', payload, sizeof payload);
        }
        size_t got = 0;
        while (got < count && !ended_) {
            if (frameLeft_ == 0) {
                uint8_t header[kFrameHeader];
                if (!readFull(header, sizeof header))
                    break;
                frameLeft_ = header[0] | (size_t{header[1]} << 8);
                wpmTenths_ = static_cast<uint16_t>(header[2] | (header[3] << 8));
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

private:
    int dataFd_;
    int reportFd_;
    const uint8_t* video_;
    SignalRows rows_;
    bool rowsSent_ = false;
    bool ended_ = false;
    size_t frameLeft_ = 0;
    uint16_t wpmTenths_ = 0;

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

[[noreturn]] void childMain(const Options& options, int dataFd, int reportFd)
{
    int code = 1;
    try {
        pc::MachineConfig config;
        config.card = options.card;
        config.farHeapBytes = options.farHeapBytes;
        config.environment = channelEnvironment(options);
        pc::Machine machine(config);
        PipeSource source(dataFd, reportFd, machine.memory.bytes.data() + pc::kVideoBase);
        machine.setSource(&source);
        machine.setEscapeAtEnd(true);
        machine.setStandardOutputSink([](std::string_view) {});
        // The quick start of the program's timing, as the single-channel receiver gives it; the
        // keys are typed at the next pass and reported, so that a run of the channel's samples
        // with them as a key script is the same run.
        TimingAssist assist;
        machine.setWaitHook([&] {
            radio::ReceiverStatus status{};
            status.wpm = source.wpm();
            const std::vector<uint16_t> keys =
                assist.keys(machine.memory.bytes.data() + pc::kVideoBase, status,
                            1000000.0 / std::max<uint32_t>(machine.card.rateDivisor(), 1));
            for (const uint16_t key : keys) {
                const uint32_t payload[2] = {machine.passes() + 1, key};
                machine.scheduleKey(payload[0], key);
                report(reportFd, 'K', payload, sizeof payload);
            }
        });
        machine.watchStores(kRowStart + kFirstColumn * 2, kRowStart + (kLastColumn + 1) * 2,
                            [&](uint32_t physical, uint8_t glyph) {
                                if ((physical - kRowStart) % 2 != 0)
                                    return; // an attribute byte
                                uint8_t payload[9];
                                const uint64_t micros = machine.elapsedMicros();
                                std::memcpy(payload, &micros, 8);
                                payload[8] = glyph;
                                report(reportFd, 'G', payload, sizeof payload);
                            });
        code = machine.run(&morsecardMain);
        report(reportFd, 'S', machine.memory.bytes.data() + pc::kVideoBase, pc::kVideoBytes);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "morsecard: a channel failed: %s\n", e.what());
    }
    const auto exitCode = static_cast<int32_t>(code);
    report(reportFd, 'X', &exitCode, 4);
    _exit(0);
}

} // namespace

std::vector<std::string> channelEnvironment(const Options& options)
{
    std::vector<std::string> entries;
    bool hasBlaster = false;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const bool isBlaster = std::strncmp(*e, "BLASTER=", 8) == 0;
        if (isBlaster && options.noBlaster)
            continue;
        hasBlaster = hasBlaster || isBlaster;
        entries.emplace_back(*e);
    }
    if (!hasBlaster && !options.noBlaster)
        entries.push_back("BLASTER=" + blasterValue(options.card));
    return entries;
}

ChannelProcess startChannelProcess(const Options& options, const std::vector<int>& closeInChild)
{
    int data[2];
    int reports[2];
    if (::pipe(data) != 0)
        throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
    if (::pipe(reports) != 0) {
        ::close(data[0]);
        ::close(data[1]);
        throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
    }
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error(std::string("cannot start a channel: ") + std::strerror(errno));
    if (pid == 0) {
        for (const int fd : closeInChild)
            ::close(fd);
        ::close(data[1]);
        ::close(reports[0]);
        childMain(options, data[0], reports[1]);
    }
    ::close(data[0]);
    ::close(reports[1]);
    return {pid, data[1], reports[0]};
}

bool takeReport(std::vector<uint8_t>& bytes, ChannelReport& report)
{
    if (bytes.size() < 3)
        return false;
    const size_t length = bytes[1] | (size_t{bytes[2]} << 8);
    if (bytes.size() < 3 + length)
        return false;
    report.type = static_cast<char>(bytes[0]);
    report.payload.assign(bytes.begin() + 3,
                          bytes.begin() + 3 + static_cast<std::ptrdiff_t>(length));
    bytes.erase(bytes.begin(), bytes.begin() + 3 + static_cast<std::ptrdiff_t>(length));
    return true;
}

} // namespace host
