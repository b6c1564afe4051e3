/*
 * Does the host's work each time the emulated machine waits for its card. One call sleeps if a
 * hardware thread is attached, lets the timing assist and the report look at the receiver, draws a
 * frame when one is due, and decides last whether the run must end. Keys from the terminal are
 * offered to the receiver's tuning first and reach the emulated keyboard only if it leaves them.
 * Keyboard, card and assist accesses here take the machine's mutex, which is recursive.
 */
#include "host/wait_hook.h"

#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>

#include "host/quit_signals.h"
#include "station/bios_keys.h"
#include "station/receiver_controls.h"
#include "station/receiver_feed.h"
#include "station/span_audio.h"

namespace host {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kFramePeriod = std::chrono::milliseconds(33); // about 30 frames a second
constexpr int kHeadlessPollMs = 100;

// Ctrl+C as the BIOS gives it: the scan code of C, character 3.
constexpr uint16_t kBiosCtrlC = 0x2E03;

std::string inputLine(const Input& input, uint32_t divisor)
{
    char text[160];
    // A divisor of 0 counts as 1, which avoids dividing by zero; 125 gives 8000 Hz, and fractions
    // are cut off. A description too long for the buffer is truncated.
    std::snprintf(text, sizeof text, "input: %s   card: %u Hz", input.description.c_str(),
                  1000000u / std::max<uint32_t>(divisor, 1));
    return text;
}

// "  dropped N" once an SDR has lost samples, or "".
std::string droppedText(const Input& input)
{
    const uint64_t dropped = input.span != nullptr ? input.span->dropped() : 0;
    return dropped == 0 ? std::string() : "  dropped " + std::to_string(dropped);
}

} // namespace

std::string hostLine(const Input& input, uint32_t divisor, bool timingSet, bool ended,
                     const std::string& rf)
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

// The machine and input are kept by reference and must outlive the hook. The assist stays off
// without a receiver, so assistTiming can use the receiver unchecked. quitSignal is dereferenced
// without a null check.
WaitHook::WaitHook(pc::Machine& machine, const Input& input, Terminal* terminal,
                   HardwareThread* thread, bool verbose, bool assist,
                   const station::Transcript* transcript, std::atomic<int>* quitSignal)
    : machine_(machine), input_(input), terminal_(terminal), thread_(thread), verbose_(verbose),
      assist_(assist && input.receiver != nullptr), transcript_(transcript), quitSignal_(quitSignal)
{
}

void WaitHook::operator()()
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
    // Copied before the test below, so that a quit seen by the terminal types its ESC in this same
    // call.
    if (terminal_ != nullptr && terminal_->quitRequested())
        *quitSignal_ = terminal_->quitSignalNumber();
    if (!quitTyped_ && (headlessQuitSignal() != 0 || outputGone || *quitSignal_ != 0)) {
        // Latched, because the conditions can stay true on later calls and would type ESC again
        // each time.
        quitTyped_ = true;
        type({station::kBiosEscape});
    }
}

void WaitHook::followDial(const RigClient* rig, const std::optional<skim::Dial>& given)
{
    rig_ = rig;
    givenDial_ = given;
}

std::string WaitHook::heldToneRf() const
{
    if (input_.receiver == nullptr)
        return "";
    // An attached rig takes precedence: while it has no dial, the given one is not used in its
    // place.
    const std::optional<skim::Dial> dial = rig_ != nullptr ? rig_->dial() : givenDial_;
    const radio::ReceiverStatus status = input_.receiver->status();
    char text[80] = "";
    if (!status.squelched && input_.span != nullptr) {
        // I/Q: the tone's place in the span, from the dial.
        const double offsetHz = input_.span->spanOffsetHz(status.toneHz);
        // Without a dial only the signed distance from the span's centre setting can be shown,
        // such as "dial +1250 Hz".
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

void WaitHook::sleepForNews()
{
    int timeoutMs = kHeadlessPollMs;
    if (terminal_ != nullptr) {
        // Rounded up: a timeout of 0 for the last part of a millisecond would spin.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(nextFrame_ - Clock::now());
        // A frame already overdue gives a negative remainder, which becomes 0: poll then only
        // checks for news and returns.
        timeoutMs = static_cast<int>(std::clamp<long>(left.count(), 0, kHeadlessPollMs));
    }
    pollfd fds[2] = {{thread_->wakeFd(), POLLIN, 0}, {-1, POLLIN, 0}};
    if (terminal_ != nullptr)
        fds[1].fd = terminal_->inputFd();
    ::poll(fds, terminal_ != nullptr ? 2 : 1, timeoutMs);
    if (fds[0].revents != 0)
        thread_->clearWake();
    // Keys are taken as soon as they wake the sleep, without waiting for the next frame.
    if (terminal_ != nullptr && fds[1].revents != 0)
        type(terminal_->readKeys());
}

void WaitHook::drawAndRead()
{
    // Counted from now and not from the missed deadline, so a long delay is followed by one frame,
    // not a burst to catch up.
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

void WaitHook::type(const std::vector<uint16_t>& keys)
{
    // Held over the whole batch, so nothing else that takes this mutex can put a key between two
    // of these.
    std::lock_guard<std::recursive_mutex> lock(machine_.mutex());
    for (const uint16_t key : keys)
        if (!tuneReceiver(key))
            machine_.keyboard.type(key);
}

bool WaitHook::tuneReceiver(uint16_t key)
{
    // Ctrl+C on the screen ends the run as SIGINT does.
    if (key == kBiosCtrlC && terminal_ != nullptr) {
        *quitSignal_ = SIGINT;
        // True means the key is used up and never reaches the program. The ESC follows later in
        // the same call, when operator() finds the signal set.
        return true;
    }
    return input_.receiver != nullptr && station::tuneReceiver(*input_.receiver, key);
}

void WaitHook::assistTiming()
{
    const radio::ReceiverStatus status = input_.receiver->status();
    std::lock_guard<std::recursive_mutex> lock(machine_.mutex());
    const uint32_t divisor = std::max<uint32_t>(machine_.card.rateDivisor(), 1);
    timing_.serve(machine_.keyboard, machine_.memory.bytes.data() + pc::kVideoBase, status,
                  1000000.0 / divisor);
}

void WaitHook::reportReceiver()
{
    const uint64_t micros = machine_.elapsedMicros();
    // The time is the machine's, not the wall clock's. After a report at 5.0 s, a change at 5.4 s
    // is printed from 6.0 s on, if it still differs then.
    if (micros < nextReportMicros_)
        return;
    const std::string line =
        station::receiverLine(input_.receiver->status(), input_.receiver->rows()) +
        (input_.span != nullptr ? heldToneRf() : std::string());
    // An unchanged line leaves the next report time alone, so after a quiet stretch a change is
    // printed at once.
    if (line == lastReport_)
        return;
    lastReport_ = line;
    nextReportMicros_ = micros + 1000000;
    std::fprintf(stderr, "morsecard: %7.1f s  %s\n", static_cast<double>(micros) / 1e6,
                 line.c_str());
}

} // namespace host
