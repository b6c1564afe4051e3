#include "host/launcher.h"

#include <poll.h>
#include <signal.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/main_loop.h"
#include "host/audio/capture_alsa.h"
#include "host/audio/drop_count.h"
#include "host/audio/hardware_thread.h"
#include "host/audio/input.h"
#include "host/audio/side_tone.h"
#include "host/audio/wait_interrupt.h"
#include "host/cli/options.h"
#include "host/quit_signals.h"
#include "host/screen_dump.h"
#include "host/skim/skimmer.h"
#include "host/skim/station_links.h"
#include "host/standard_output.h"
#include "host/terminal/terminal.h"
#include "hw/bind.h"
#include "pc/machine.h"
#include "station/bios_keys.h"
#include "station/exit_status.h"
#include "station/key_script.h"
#include "station/receiver_controls.h"
#include "station/receiver_feed.h"
#include "station/span_audio.h"
#include "station/timing_assist.h"
#include "station/transcript.h"

extern char** environ;

namespace host {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kFramePeriod = std::chrono::milliseconds(33); // about 30 frames a second
constexpr int kHeadlessPollMs = 100;

class PortTrace {
public:
    explicit PortTrace(const std::string& path) : file_(std::fopen(path.c_str(), "w"))
    {
        if (file_ == nullptr)
            throw std::runtime_error("cannot write the port trace '" + path +
                                     "': " + std::strerror(errno));
    }
    ~PortTrace() { close(); }
    // Returns the reason when the trace could not be written whole, or "".
    std::string close()
    {
        std::string failure;
        if (file_ != nullptr) {
            errno = 0;
            const bool failed = std::ferror(file_) != 0;
            const int error = errno;
            if (std::fclose(file_) != 0 || failed)
                failure = std::strerror(error != 0 ? error : errno != 0 ? errno : EIO);
            file_ = nullptr;
        }
        return failure;
    }
    PortTrace(const PortTrace&) = delete;
    PortTrace& operator=(const PortTrace&) = delete;

    void record(pc::PortAccess access, uint16_t port, uint8_t value)
    {
        std::fprintf(file_, "%c %04X %02X\n", access == pc::PortAccess::Read ? 'R' : 'W',
                     unsigned{port}, unsigned{value});
    }

private:
    std::FILE* file_;
};

// Ctrl+C as the BIOS gives it: the scan code of C, character 3.
constexpr uint16_t kBiosCtrlC = 0x2E03;

// Fails with a one-line message when path cannot be written (a missing folder, no right to
// write), before the run; the file is made, empty, if it was not there.
void checkWritable(const std::string& path, const char* what)
{
    std::FILE* f = std::fopen(path.c_str(), "a");
    if (f == nullptr)
        throw std::runtime_error(std::string("cannot write ") + what + " '" + path +
                                 "': " + std::strerror(errno));
    std::fclose(f);
}

// A source that fails in the middle of a run (a corrupt file, a lost device) ends the input
// there, so the run ends as at the end of the input and keeps its text; the reason is reported
// afterwards.
class EndOnFailure final : public pc::SampleSource {
public:
    explicit EndOnFailure(pc::SampleSource& source) : source_(source) {}
    void setCardRate(uint32_t divisor) override
    {
        if (failure_.empty())
            guarded([&] { source_.setCardRate(divisor); });
    }
    size_t read(uint8_t* samples, size_t count) override
    {
        size_t got = 0;
        if (failure_.empty())
            guarded([&] { got = source_.read(samples, count); });
        return got;
    }
    const std::string& failure() const { return failure_; }

private:
    template <typename F> void guarded(F f)
    {
        try {
            f();
        } catch (const std::exception& e) {
            failure_ = e.what();
        }
    }

    pc::SampleSource& source_;
    std::string failure_;
};

bool runsInRealTime(const Options& options, InputKind kind)
{
    switch (options.pacing) {
    case Pacing::RealTime:
        return true;
    case Pacing::Fast:
        return false;
    case Pacing::Default:
        break;
    }
    return !options.headless || kind == InputKind::Demo || kind == InputKind::Capture;
}

std::string inputLine(const Input& input, uint32_t divisor)
{
    char text[160];
    std::snprintf(text, sizeof text, "input: %s   card: %u Hz", input.description.c_str(),
                  1000000u / std::max<uint32_t>(divisor, 1));
    return text;
}

// The host's lines below the screen: with the receiver, what it does, then the input.
std::string hostLine(const Input& input, uint32_t divisor, bool timingSet = false,
                     bool ended = false, const std::string& rf = "")
{
    // A recording that has ended stays on the screen until the user quits.
    if (ended)
        return std::string("the input has ended: ESC quits") +
               (input.receiver != nullptr ? "\n" : "   ") + inputLine(input, divisor);
    if (input.receiver == nullptr)
        return inputLine(input, divisor) + "   ESC quits";
    return station::receiverLine(input.receiver->status(), input.receiver->rows()) + rf +
           (timingSet ? "  assisted" : "") + "  ESC quits\n" + inputLine(input, divisor);
}

// "  dropped N" once an SDR has lost samples, or "".
std::string droppedText(const Input& input)
{
    const uint64_t dropped = input.span != nullptr ? input.span->dropped() : 0;
    return dropped == 0 ? std::string() : "  dropped " + std::to_string(dropped);
}

// The host's part of the program's wait for the card: the screen, the keys, the signals; in real
// time it sleeps until the card or the terminal has news.
class WaitHook {
public:
    WaitHook(pc::Machine& machine, const Input& input, Terminal* terminal, HardwareThread* thread,
             bool verbose, bool assist, const station::Transcript* transcript,
             std::atomic<int>* quitSignal)
        : machine_(machine), input_(input), terminal_(terminal), thread_(thread), verbose_(verbose),
          assist_(assist && input.receiver != nullptr), transcript_(transcript),
          quitSignal_(quitSignal)
    {
    }

    void operator()()
    {
        if (thread_ != nullptr)
            sleepForNews();
        if (assist_)
            assistTiming();
        if (verbose_ && input_.receiver != nullptr)
            reportReceiver();
        if (terminal_ != nullptr && Clock::now() >= nextFrame_)
            drawAndRead();
        // A signal, or standard output that can no longer be written: the run ends as at ESC.
        const bool outputGone = transcript_ != nullptr && transcript_->outputError() != 0;
        if (terminal_ != nullptr && terminal_->quitRequested())
            *quitSignal_ = terminal_->quitSignalNumber();
        if (!quitTyped_ && (headlessQuitSignal() != 0 || outputGone || *quitSignal_ != 0)) {
            quitTyped_ = true;
            type({station::kBiosEscape});
        }
    }

    // The dial of the moment (rigctld's, or the one given), for the RF of the tone held.
    void followDial(const RigClient* rig, const std::optional<skim::Dial>& given)
    {
        rig_ = rig;
        givenDial_ = given;
    }

private:
    std::string heldToneRf() const
    {
        if (input_.receiver == nullptr)
            return "";
        const std::optional<skim::Dial> dial = rig_ != nullptr ? rig_->dial() : givenDial_;
        const radio::ReceiverStatus status = input_.receiver->status();
        char text[80] = "";
        if (!status.squelched && input_.span != nullptr) {
            // I/Q: the tone's place in the span, from the dial.
            const double offsetHz = input_.span->spanOffsetHz(status.toneHz);
            if (dial)
                std::snprintf(text, sizeof text, "  RF %.2f kHz",
                              skim::rfHz(*dial, offsetHz, true) / 1e3);
            else
                std::snprintf(text, sizeof text, "  dial %+.0f Hz", offsetHz);
        } else if (!status.squelched && dial) {
            std::snprintf(text, sizeof text, "  RF %.2f kHz",
                          skim::rfHz(*dial, status.toneHz, false) / 1e3);
        }
        return text + droppedText(input_);
    }

    void sleepForNews()
    {
        int timeoutMs = kHeadlessPollMs;
        if (terminal_ != nullptr) {
            // Rounded up: a timeout of 0 for the last part of a millisecond would spin.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(nextFrame_ - Clock::now());
            timeoutMs = static_cast<int>(std::clamp<long>(left.count(), 0, kHeadlessPollMs));
        }
        pollfd fds[2] = {{thread_->wakeFd(), POLLIN, 0}, {-1, POLLIN, 0}};
        if (terminal_ != nullptr)
            fds[1].fd = terminal_->inputFd();
        ::poll(fds, terminal_ != nullptr ? 2 : 1, timeoutMs);
        if (fds[0].revents != 0)
            thread_->clearWake();
        if (terminal_ != nullptr && fds[1].revents != 0)
            type(terminal_->readKeys());
    }

    void drawAndRead()
    {
        nextFrame_ = Clock::now() + kFramePeriod;
        uint32_t divisor = 0;
        {
            std::lock_guard<std::recursive_mutex> lock(machine_.mutex());
            divisor = machine_.card.rateDivisor();
        }
        bool ended = false;
        {
            std::lock_guard<std::recursive_mutex> lock(machine_.mutex());
            ended = machine_.inputEnded();
        }
        terminal_->setHostLine(
            hostLine(input_, divisor, assist_ && timing_.done(), ended, heldToneRf()));
        terminal_->draw(machine_.memory.bytes.data() + pc::kVideoBase);
        type(terminal_->readKeys());
    }

    void type(const std::vector<uint16_t>& keys)
    {
        std::lock_guard<std::recursive_mutex> lock(machine_.mutex());
        for (const uint16_t key : keys)
            if (!tuneReceiver(key))
                machine_.keyboard.type(key);
    }

    bool tuneReceiver(uint16_t key)
    {
        // Ctrl+C on the screen ends the run as SIGINT does.
        if (key == kBiosCtrlC && terminal_ != nullptr) {
            *quitSignal_ = SIGINT;
            return true;
        }
        return input_.receiver != nullptr && station::tuneReceiver(*input_.receiver, key);
    }

    void assistTiming()
    {
        const radio::ReceiverStatus status = input_.receiver->status();
        std::lock_guard<std::recursive_mutex> lock(machine_.mutex());
        const uint32_t divisor = std::max<uint32_t>(machine_.card.rateDivisor(), 1);
        timing_.serve(machine_.keyboard, machine_.memory.bytes.data() + pc::kVideoBase, status,
                      1000000.0 / divisor);
    }

    // At most once a second of audio, when what the receiver does has changed.
    void reportReceiver()
    {
        const uint64_t micros = machine_.elapsedMicros();
        if (micros < nextReportMicros_)
            return;
        const std::string line =
            station::receiverLine(input_.receiver->status(), input_.receiver->rows()) +
            (input_.span != nullptr ? heldToneRf() : std::string());
        if (line == lastReport_)
            return;
        lastReport_ = line;
        nextReportMicros_ = micros + 1000000;
        std::fprintf(stderr, "morsecard: %7.1f s  %s\n", static_cast<double>(micros) / 1e6,
                     line.c_str());
    }

    pc::Machine& machine_;
    const Input& input_;
    Terminal* terminal_;
    HardwareThread* thread_;
    Clock::time_point nextFrame_ = Clock::now();
    bool quitTyped_ = false;
    bool verbose_;
    bool assist_;
    const station::Transcript* transcript_;
    std::atomic<int>* quitSignal_; // the signal (or Ctrl+C) that ended the run on the screen
    station::TimingAssist timing_;
    uint64_t nextReportMicros_ = 0;
    std::string lastReport_;
    const RigClient* rig_ = nullptr;
    std::optional<skim::Dial> givenDial_;
};

int run(const Options& options)
{
    const std::vector<station::ScriptedKey> keys = station::parseKeyScript(options.keys);
    if (!options.headless && !Terminal::isTerminal())
        throw std::runtime_error("no terminal to draw the screen on (no controlling terminal): "
                                 "use --headless");

    pc::Machine machine(machineConfigFor(options));

    // The output files first: a path that cannot be written is found before any audio is read.
    if (!options.dumpScreen.empty())
        checkWritable(options.dumpScreen, "the screen dump");
    std::unique_ptr<PortTrace> trace;
    if (!options.tracePorts.empty()) {
        trace = std::make_unique<PortTrace>(options.tracePorts);
        machine.ports.setTrace([&trace](pc::PortAccess access, uint16_t port, uint8_t value) {
            trace->record(access, port, value);
        });
    }

    // Ends any wait for stalled input: at a signal, and before the real-time thread is joined.
    WaitInterrupt inputInterrupt;
    setQuitInterrupt(inputInterrupt.fd());
    struct ForgetInterrupt {
        ~ForgetInterrupt() { setQuitInterrupt(-1); }
    } forgetInterrupt;
    Input input =
        openInput(options, machine.memory.bytes.data() + pc::kVideoBase, inputInterrupt.fd());
    const bool realTime = runsInRealTime(options, input.kind);
    for (const station::ScriptedKey& key : keys)
        machine.scheduleKey(key.pass, key.code);

    std::unique_ptr<Terminal> terminal;
    std::string deferredOutput; // the program's lines, shown once the terminal is back
    // On the screen a recording that ends stays there until the user quits.
    machine.setEscapeAtEnd(options.headless);
    if (!options.headless) {
        terminal = std::make_unique<Terminal>(hostLine(input, 22));
        machine.setStandardOutputSink(
            [&deferredOutput](std::string_view text) { deferredOutput += text; });
    } else {
        catchQuitSignals();
        // A reader that goes away (| head) makes the writes fail instead of ending the process,
        // so that the run ends through the program's shutdown and the dumps are written.
        ::signal(SIGPIPE, SIG_IGN);
    }

    EndOnFailure source(*input.source);
    // The PC speaker is heard when the program runs in real time.
    std::unique_ptr<SideTone> sideTone;
    if (realTime) {
        sideTone = std::make_unique<SideTone>();
        machine.speaker.setChangeHook([&machine, &sideTone] {
            sideTone->set(machine.speaker.sounding(), machine.speaker.toneHz());
        });
    }

    std::unique_ptr<HardwareThread> thread;
    // On the screen standard input is read beside the program even with --fast (then handed
    // over as it comes), so that a writer that goes quiet cannot hold the keys and the screen.
    const bool stdinOnScreen = !options.headless && input.kind == InputKind::Stdin;
    if (realTime || stdinOnScreen) {
        machine.setRealTime(true);
        thread = std::make_unique<HardwareThread>(
            machine, source, realTime && input.kind != InputKind::Capture,
            input.kind == InputKind::Stdin || input.kind == InputKind::Capture);
    } else {
        machine.setSource(&source);
    }
    const station::Stamps stamps = !options.timestamps                ? station::Stamps::None
                                   : input.kind == InputKind::Capture ? station::Stamps::WallClock
                                                                      : station::Stamps::Position;
    station::Transcript transcript(
        machine, options.headless ? station::EchoSink(writeStandardOutput) : station::EchoSink(),
        stamps, [] { return static_cast<int64_t>(std::time(nullptr)); });
    std::atomic<int> screenSignal{0};
    WaitHook hook(machine, input, terminal.get(), thread.get(), options.verbose && options.headless,
                  options.assist, &transcript, &screenSignal);
    // On the screen only: the host line is where the dial shows.
    const std::unique_ptr<RigClient> rig = terminal ? openRig(options) : nullptr;
    hook.followDial(rig.get(), givenDial(options));
    machine.setWaitHook(std::move(hook));

    const int code = hw::runOn(machine, &morsecardMain);
    inputInterrupt.trigger();
    thread.reset();
    machine.speaker.setChangeHook(nullptr);
    sideTone.reset();
    const std::string failure = source.failure();
    machine.setWaitHook(nullptr);
    machine.ports.setTrace(nullptr);
    const std::string traceFailure = trace ? trace->close() : "";
    trace.reset();

    if (terminal) {
        terminal->restore();
        std::fputs(deferredOutput.c_str(), stdout);
        std::fputs(transcript.text().c_str(), stdout);
    }
    if (!transcript.empty() && (terminal || transcript.lineOpen()))
        std::fputc('\n', stdout);
    errno = 0;
    const bool written = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
    const int outputError = transcript.outputError() != 0 ? transcript.outputError()
                            : written                     ? 0
                            : errno != 0                  ? errno
                                                          : EIO;

    if (!options.dumpScreen.empty()) {
        std::string error;
        if (!writeScreenDump(options.dumpScreen, machine.memory.bytes.data() + pc::kVideoBase,
                             error))
            throw std::runtime_error(error);
    }
    if (input.span != nullptr && input.span->dropped() > 0)
        std::fprintf(stderr, "morsecard: %s\n", droppedLine(input.span->dropped()).c_str());
    if (machine.unsentKeys() > 0)
        std::fprintf(stderr,
                     "morsecard: %zu scripted key(s) were never typed: the run ended at pass %u\n",
                     machine.unsentKeys(), machine.passes());
    station::RunEnd end;
    end.programCode = code;
    end.inputFailed = !failure.empty();
    end.traceFailed = !traceFailure.empty();
    end.outputError = outputError;
    end.quitSignal = headlessQuitSignal() != 0 ? headlessQuitSignal() : screenSignal.load();
    switch (station::exitCause(end)) {
    case station::ExitCause::InputFailed:
        std::fprintf(stderr, "morsecard: %s\n", failure.c_str());
        break;
    case station::ExitCause::TraceFailed:
        std::fprintf(stderr, "morsecard: cannot write the port trace '%s': %s\n",
                     options.tracePorts.c_str(), traceFailure.c_str());
        break;
    case station::ExitCause::OutputFailed:
        std::fprintf(stderr, "morsecard: cannot write standard output: %s\n",
                     std::strerror(outputError));
        break;
    case station::ExitCause::BrokenPipe:
    case station::ExitCause::Signal:
    case station::ExitCause::Program:
        break;
    }
    return station::exitStatus(end);
}

} // namespace

int listDevices()
{
    silenceAlsaMessages();
    const std::vector<CaptureDevice> devices = listCaptureDevices();
    if (devices.empty()) {
        std::fprintf(stderr, "morsecard: no audio capture devices found (try --input demo or "
                             "--input FILE)\n");
        return 2;
    }
    for (const CaptureDevice& device : devices)
        std::printf("device:%s\t%s%s\n", device.name.c_str(), device.description.c_str(),
                    device.isDefault ? "  (the default)" : "");
    return 0;
}

int runLauncher(int argc, const char* const* argv)
{
    const ParseResult parsed = parseOptions(argc, argv);
    if (!parsed.options)
        return parsed.exitCode;
    try {
        if (parsed.options->listDevices)
            return listDevices();
        if (parsed.options->skim)
            return runSkimmer(*parsed.options);
        return run(*parsed.options);
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "morsecard: %s\n", e.what());
        return 2;
    }
}

} // namespace host
