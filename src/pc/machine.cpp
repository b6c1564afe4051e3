/*
 * Wires the devices together and advances machine time while the program waits for a key. Offline,
 * keyAvailable has the card run a block and adds its duration to the clock; in real time the clock
 * follows the host's steady clock. The card's hooks call back at block start and block end, where
 * scheduled keys and the closing ESC enter the keyboard buffer. setRealTime carries the time
 * reached across a change of mode.
 */
#include "pc/machine.h"

#include <cstdio>
#include <cstring>

namespace pc {

namespace {
constexpr uint16_t kEscape = 0x011B;
// One BIOS tick: 65536 / 1193182 s.
constexpr uint64_t kTickMicros = 54925;

void picChanged(void* context)
{
    static_cast<Cpu*>(context)->serviceInterrupts();
}
} // namespace

Machine::Machine(const MachineConfig& config)
    : cpu(memory), dma(memory), card(config.card, pic, dma), console(memory),
      heap(kHeapFirstParagraph, config.farHeapBytes)
{
    pic.attach(ports);
    dma.attach(ports);
    speaker.attach(ports);
    if (config.cardPresent)
        card.attach(ports);
    // A change at the interrupt controllers makes the processor look for requests, which it
    // fetches through acknowledge. The hooks hold pointers into this machine, so it must stay
    // where it was built.
    pic.setChangeHook(&picChanged, &cpu);
    cpu.setInterruptSource([this] { return pic.acknowledge(); });
    cpu.setUnhandledHook([this](uint8_t vector) { pic.unhandledVector(vector); });
    card.setBlockStartHook([this] { blockStarted(); });
    card.setBlockEndHook([this](bool past) { blockEnded(past); });
    for (const std::string& entry : config.environment) {
        // Only the first '=' splits, so A=B=C gives A the value B=C; an entry with no '=' or no
        // name is dropped.
        const size_t eq = entry.find('=');
        if (eq != std::string::npos && eq > 0)
            environment_.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
    }
}

int Machine::runProgram(int (*program)())
{
    console.programStart();
    try {
        return program();
    } catch (const ProgramExit& exit) {
        return exit.code;
    }
}

bool Machine::keyAvailable()
{
    if (realTime_) {
        {
            std::lock_guard<std::recursive_mutex> lock(mutex_);
            if (!keyboard.empty())
                return true;
        }
        // The lock is released before the hook, which may sleep while the hardware thread needs
        // the lock to feed the card.
        if (waitHook_)
            waitHook_();
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        return !keyboard.empty();
    }
    if (!keyboard.empty())
        return true;
    const uint32_t samples = card.runBlock();
    // 1000 samples at a divisor of 22 add 22,000 microseconds; with no samples a tick passes, so a
    // waiting program still sees time move.
    if (samples == 0)
        elapsedMicros_ += kTickMicros;
    else
        elapsedMicros_ += uint64_t{samples} * card.rateDivisor();
    if (waitHook_)
        waitHook_();
    return !keyboard.empty();
}

void Machine::setRealTime(bool on)
{
    if (on == realTime_)
        return;
    if (on) {
        microsBeforeRealTime_ = elapsedMicros_;
        // The start lies in the future, so elapsedMicros stands still until startClock pulls it
        // back to now or the limit passes.
        realTimeStart_ = std::chrono::steady_clock::now() + kClockStartLimit;
        clockStarted_ = false;
    } else {
        // Read while realTime_ is still set, or the time spent in real time would be lost.
        elapsedMicros_ = elapsedMicros();
    }
    realTime_ = on;
}

void Machine::startClock()
{
    const auto now = std::chrono::steady_clock::now();
    if (!clockStarted_ && now < realTimeStart_)
        realTimeStart_ = now;
    clockStarted_ = true;
}

uint64_t Machine::elapsedMicros() const
{
    if (!realTime_)
        return elapsedMicros_;
    const auto now = std::chrono::steady_clock::now();
    if (now <= realTimeStart_)
        return microsBeforeRealTime_;
    const auto since = now - realTimeStart_;
    return microsBeforeRealTime_ +
           static_cast<uint64_t>(
               std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

uint32_t Machine::biosTicks() const
{
    // One second gives 18 ticks, rounded down from 18.2.
    return static_cast<uint32_t>(elapsedMicros() * 1193182u / (65536u * 1000000ull));
}

const char* Machine::environment(const char* name) const
{
    for (const auto& [key, value] : environment_)
        if (key == name)
            return value.c_str();
    return nullptr;
}

void Machine::standardOutput(std::string_view text)
{
    if (stdoutSink_) {
        stdoutSink_(text);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void Machine::scheduleKey(uint32_t pass, uint16_t code)
{
    scheduledKeys_.emplace(pass, code);
}

size_t Machine::unsentKeys() const
{
    return scheduledKeys_.size();
}

void Machine::watchStores(uint32_t begin, uint32_t end, std::function<void(uint32_t, uint8_t)> hook)
{
    storeHook_ = std::move(hook);
    memory.watch = {begin, end};
}

void Machine::reportStore(uint32_t physical, uint8_t value)
{
    if (storeHook_)
        storeHook_(physical, value);
}

void Machine::blockStarted()
{
    ++passes_;
    // Passes count from 1, and keys of one pass go in as scheduled; those for a pass already begun
    // stay unsent.
    const auto range = scheduledKeys_.equal_range(passes_);
    for (auto it = range.first; it != range.second; ++it)
        keyboard.insert(it->second);
    scheduledKeys_.erase(range.first, range.second);
    if (blockStartHook_)
        blockStartHook_();
}

void Machine::blockEnded(bool wholeBlockPastEnd)
{
    if (!wholeBlockPastEnd)
        return;
    // Block E is the first wholly past the end; the card goes on recording silence, and ESC is
    // typed as block E + kSilentBlocksAtEnd ends, so the program finishes its last character
    // and word as it would on the air.
    ++blocksPastEnd_;
    // The count is 1 at block E, so block E + 122 makes it 123.
    if (escapeAtEnd_ && !endOfInputTyped_ && blocksPastEnd_ == kSilentBlocksAtEnd + 1) {
        endOfInputTyped_ = true;
        keyboard.insert(kEscape);
    }
}

} // namespace pc
