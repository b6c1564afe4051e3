#pragma once
// The emulated PC: memory and far heap, processor flag and vectors, port bus, interrupt and DMA
// controllers, the Sound Blaster, timer channel 2 and port 0x61, the BIOS keyboard buffer, the
// text console and cursor, the environment and the clock.
//
// Offline time (the default): the card records only while the program waits for it. When the
// program asks whether a key is waiting and none is, the machine records the block in progress
// to its end and delivers its interrupt; when nothing can progress (no transfer, or a channel
// that does not answer) a BIOS tick of time passes instead. No threads, and a run is the same
// on every machine.
//
// Real time: a hardware thread of the host feeds the card as audio arrives and raises its
// interrupt asynchronously. Everything but memory is then guarded by one lock, which the
// platform interface takes around each service; the program's wait sleeps in the host's wait
// hook instead of spinning.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "pc/console.h"
#include "pc/cpu.h"
#include "pc/dma8237.h"
#include "pc/keyboard.h"
#include "pc/memory.h"
#include "pc/pic8259.h"
#include "pc/pit_speaker.h"
#include "pc/port_bus.h"
#include "pc/sample_source.h"
#include "pc/sound_blaster.h"

namespace pc {

// The program ended through the DOS exit service.
struct ProgramExit {
    int code;
};

struct MachineConfig {
    CardSettings card;
    bool cardPresent = true;
    // Conventional memory that the far heap hands out, from segment 0x1000 on.
    uint32_t farHeapBytes = kFarHeapBytes;
    // The environment, as NAME=value strings.
    std::vector<std::string> environment;
};

class Machine {
public:
    explicit Machine(const MachineConfig& config);
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Runs a program to its end: its start is when the console takes its text attribute. The
    // program reaches the machine through whatever the caller has bound it to (hw::runOn binds
    // the platform interface for the run). Returns the exit code given to the DOS exit service,
    // or what the entry point returned.
    int runProgram(int (*program)());

    // --- the parts ---
    Memory memory;
    PortBus ports;
    Cpu cpu;
    Pic8259Pair pic;
    Dma8237Pair dma;
    SoundBlaster card;
    PitSpeaker speaker;
    Keyboard keyboard;
    Console console;
    FarHeap heap;

    // --- the DOS and BIOS services behind the platform interface ---
    bool keyAvailable();        // INT 21h 0Bh, where offline time advances
    uint32_t biosTicks() const; // ticks since the machine started
    const char* environment(const char* name) const;
    void standardOutput(std::string_view text);

    // --- for the launcher and tests ---
    void setSource(SampleSource* source) { card.setSource(source); }
    // Keys typed at given passes of the program's block loop; a pass begins when the card is
    // told to start a block. Keys of pass p are in the buffer before that pass's wait.
    void scheduleKey(uint32_t pass, uint16_t code);
    size_t unsentKeys() const;
    uint32_t passes() const { return passes_; }
    // When the input has ended, the card records silence; ESC (0x011B) is typed in the wait of
    // the pass that records block E + kSilentBlocksAtEnd, E being the first block lying wholly
    // past the end (unless setEscapeAtEnd(false): the user quits).
    static constexpr uint32_t kSilentBlocksAtEnd = 122; // 2 s at 45454 Hz
    bool endOfInputTyped() const { return endOfInputTyped_; }
    void setEscapeAtEnd(bool on) { escapeAtEnd_ = on; }
    // A block has lain wholly past the end of the input.
    bool inputEnded() const { return blocksPastEnd_ > 0; }
    void setStandardOutputSink(std::function<void(std::string_view)> sink)
    {
        stdoutSink_ = std::move(sink);
    }
    // Byte stores by the program into [begin, end) of physical memory are reported.
    void watchStores(uint32_t begin, uint32_t end, std::function<void(uint32_t, uint8_t)> hook);
    void reportStore(uint32_t physical, uint8_t value);
    // Microseconds of machine time since power-on (offline: the card's sample clock).
    uint64_t elapsedMicros() const;

    // Real time: from now on the card is fed by the host and time is the wall clock.
    void setRealTime(bool on);
    bool realTime() const { return realTime_; }
    // Real time: the clock stands still until the input first delivers audio (a sound server may
    // take a moment to start a stream), or until kClockStartLimit has passed. Called by the
    // hardware thread, under the lock, with the first samples it hands to the card.
    void startClock();
    static constexpr std::chrono::seconds kClockStartLimit{10};
    // The machine lock: the hardware thread and the platform interface take it in real time.
    std::recursive_mutex& mutex() { return mutex_; }
    // Called in the program's wait when no key is waiting, without the lock held: the host draws
    // the screen, reads the terminal and, in real time, sleeps until the card or the terminal
    // has news.
    void setWaitHook(std::function<void()> hook) { waitHook_ = std::move(hook); }
    // Called whenever the program starts a block, under the lock in real time (the hardware
    // thread sleeps until then instead of polling the card).
    void setBlockStartHook(std::function<void()> hook) { blockStartHook_ = std::move(hook); }

private:
    void blockStarted();
    void blockEnded(bool wholeBlockPastEnd);

    std::vector<std::pair<std::string, std::string>> environment_;
    std::multimap<uint32_t, uint16_t> scheduledKeys_;
    uint32_t passes_ = 0;
    bool endOfInputTyped_ = false;
    bool escapeAtEnd_ = true;
    uint32_t blocksPastEnd_ = 0;
    uint64_t elapsedMicros_ = 0;
    bool realTime_ = false;
    std::chrono::steady_clock::time_point realTimeStart_; // when the clock started (or will)
    bool clockStarted_ = false;
    uint64_t microsBeforeRealTime_ = 0;
    std::recursive_mutex mutex_;
    std::function<void()> waitHook_;
    std::function<void()> blockStartHook_;
    std::function<void(std::string_view)> stdoutSink_;
    std::function<void(uint32_t, uint8_t)> storeHook_;
};

} // namespace pc
