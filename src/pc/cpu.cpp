/*
 * Delivers interrupts to the program's routines through the vector table in memory. routineAddress
 * gives a routine a far address that setVector can store, and enter later maps the vector's
 * address back to that routine. serviceInterrupts takes requests from the interrupt source until
 * none is left or the flag is clear, and setting the flag runs it at once.
 */
#include "pc/cpu.h"

namespace pc {

Cpu::Cpu(Memory& memory) : memory_(memory)
{
    for (int n = 0; n < 256; ++n)
        setVector(static_cast<uint8_t>(n), kBiosDummyHandler);
}

void Cpu::setInterruptFlag(bool enabled)
{
    interruptFlag_ = enabled;
    if (enabled)
        serviceInterrupts();
}

FarPtr Cpu::vector(uint8_t number) const
{
    const uint32_t entry = uint32_t{number} * 4;
    return {memory_.word(entry + 2), memory_.word(entry)};
}

void Cpu::setVector(uint8_t number, FarPtr address)
{
    const uint32_t entry = uint32_t{number} * 4;
    memory_.setWord(entry, address.offset);
    memory_.setWord(entry + 2, address.segment);
}

FarPtr Cpu::routineAddress(base::InterruptRoutine routine)
{
    // A routine seen before keeps its address; new ones lie 0x10 apart, at 0200:0100, then
    // 0200:0110.
    for (const auto& [physical, known] : routines_)
        if (known == routine)
            return {kProgramCodeSegment,
                    static_cast<uint16_t>(physical - (kProgramCodeSegment << 4))};
    const FarPtr address{kProgramCodeSegment, nextRoutineOffset_};
    nextRoutineOffset_ = static_cast<uint16_t>(nextRoutineOffset_ + 0x10);
    routines_[base::physicalAddress(address)] = routine;
    return address;
}

void Cpu::serviceInterrupts()
{
    // A call made from inside a handler returns here; the loop already running picks up what is
    // still pending.
    if (servicing_ || !acknowledge_)
        return;
    servicing_ = true;
    while (interruptFlag_) {
        const int number = acknowledge_();
        if (number < 0)
            break;
        enter(static_cast<uint8_t>(number));
    }
    servicing_ = false;
}

void Cpu::enter(uint8_t number)
{
    ++interruptsTaken_;
    // INT: push the flags, clear IF, jump through the vector; IRET pops the flags again.
    const bool savedFlag = interruptFlag_;
    interruptFlag_ = false;
    // Comparing physical addresses lets a vector of 0210:0000 match a routine at 0200:0100, as
    // both are 0x2100.
    const auto found = routines_.find(base::physicalAddress(vector(number)));
    if (found != routines_.end()) {
        const bool wasServicing = servicing_;
        servicing_ = true; // a handler's STI does not nest further interrupts here
        found->second();
        servicing_ = wasServicing;
    } else if (unhandled_) {
        unhandled_(number);
    }
    interruptFlag_ = savedFlag;
}

} // namespace pc
