#pragma once
// The processor as far as the program can see it: the interrupt-enable flag, the interrupt
// vector table at 0000:0000, and routines of the program entered through vectors.

#include <cstdint>
#include <functional>
#include <map>

#include "base/real_mode.h"
#include "pc/memory.h"

namespace pc {

// Where the BIOS points every vector it does not serve itself: an IRET.
constexpr FarPtr kBiosDummyHandler{0xF000, 0xFF53};
// The code segment in which the program's own interrupt routines live.
constexpr uint16_t kProgramCodeSegment = 0x0200;
constexpr uint16_t kFlagsAlwaysSet = 0x0002;

class Cpu {
public:
    explicit Cpu(Memory& memory);

    bool interruptsEnabled() const { return interruptFlag_; }
    void setInterruptFlag(bool enabled);
    // Bit 1 of the flags always reads as 1; bit 9 is the interrupt-enable flag.
    uint16_t flags() const
    {
        return static_cast<uint16_t>(kFlagsAlwaysSet | (interruptFlag_ ? base::kInterruptFlag : 0));
    }

    FarPtr vector(uint8_t number) const;
    void setVector(uint8_t number, FarPtr address);

    // A routine of the program gets a synthetic far address in the program's code segment.
    FarPtr routineAddress(base::InterruptRoutine routine);

    // The interrupt controllers tell the processor how to find a pending request.
    // The callback returns the vector number to take, or -1 when nothing is pending; it is
    // called only while the interrupt flag is set, and taking the vector acknowledges it.
    void setInterruptSource(std::function<int()> acknowledge)
    {
        acknowledge_ = std::move(acknowledge);
    }

    // Called for a hardware interrupt whose vector leads to no routine of the program (the
    // BIOS's own handler then ends the interrupt at the controllers).
    void setUnhandledHook(std::function<void(uint8_t)> hook) { unhandled_ = std::move(hook); }

    // Takes every pending interrupt that the flag allows. Called whenever a request may have
    // become deliverable: a line raised, a mask or flag changed, an end of interrupt.
    void serviceInterrupts();

    // Hardware interrupts taken so far, for tests and for telling whether a handler ran.
    uint32_t interruptsTaken() const { return interruptsTaken_; }

private:
    void enter(uint8_t number);

    Memory& memory_;
    bool interruptFlag_ = true;
    bool servicing_ = false;
    std::function<int()> acknowledge_;
    std::function<void(uint8_t)> unhandled_;
    std::map<uint32_t, base::InterruptRoutine> routines_; // by physical address
    uint16_t nextRoutineOffset_ = 0x0100;
    uint32_t interruptsTaken_ = 0;
};

} // namespace pc
