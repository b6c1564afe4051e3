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
#include "host/port_trace.h"
#include "host/quit_signals.h"
#include "host/screen_dump.h"
#include "host/skim/skimmer.h"
#include "host/skim/station_links.h"
#include "host/standard_output.h"
#include "host/terminal/terminal.h"
#include "host/wait_hook.h"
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
