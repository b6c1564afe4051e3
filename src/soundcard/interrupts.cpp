#include "soundcard/interrupts.h"

#include <cstdint>

#include "hw/hw.h"
#include "soundcard/card_config.h"
#include "soundcard/dsp.h"

uint16_t irqOnSlave = 0;
uint16_t ackPort = 0;
hw::FarPtr savedIrqVector = hw::kNullFar;
std::atomic<uint16_t> transferDoneFlag{0};

namespace {

constexpr uint16_t kMasterCommand = 0x20;
constexpr uint16_t kMasterMask = 0x21;
constexpr uint16_t kSlaveCommand = 0xA0;
constexpr uint16_t kSlaveMask = 0xA1;
constexpr uint8_t kEndOfInterrupt = 0x20;

// IRQs 0-7 use vectors 0x08-0x0F, IRQs 8-15 vectors 0x70-0x77.
constexpr uint8_t kMasterVectorBase = 0x08;
constexpr uint8_t kSlaveVectorBase = 0x70;

// Line 2 of the first controller carries the second controller's requests.
constexpr uint16_t kCascadeIrq = 2;
constexpr uint8_t kCascadeBit = 0x04;

constexpr uint8_t kMixerDefault = 0x11;

// Bit 2 of port 0x21 as it was when the handler was installed on IRQ 2.
uint8_t cascadeBitAtInstall = 0;

uint8_t irqVector()
{
    const uint16_t irq = blasterConfig.irq;
    if (irq > 7)
        return static_cast<uint8_t>((irq - 8u + kSlaveVectorBase) & 0xFFu);
    return static_cast<uint8_t>(irq + kMasterVectorBase);
}

// The mask bit of line n of a controller; lines past 7 have none.
uint8_t lineBit(uint16_t line)
{
    return line < 8 ? static_cast<uint8_t>(1u << line) : uint8_t{0};
}

// The card's line on its controller: IRQ 8-15 are lines 0-7 of the second.
uint16_t cardMaskPort()
{
    return irqOnSlave != 0 ? kSlaveMask : kMasterMask;
}

uint8_t cardLineBit()
{
    const uint16_t irq = blasterConfig.irq;
    return lineBit(irqOnSlave != 0 ? static_cast<uint16_t>(irq - 8u) : irq);
}

} // namespace

void installIrqHandler(hw::InterruptRoutine handler)
{
    irqOnSlave = blasterConfig.irq > 7 ? 1 : 0;
    if (blasterConfig.irq == kCascadeIrq)
        cascadeBitAtInstall = static_cast<uint8_t>(hw::inPort(kMasterMask) & kCascadeBit);
    const uint8_t vector = irqVector();
    savedIrqVector = hw::getVector(vector);
    if (handler == nullptr) {
        handler = &cardIrqHandler;
        ackPort = static_cast<uint16_t>(blasterConfig.basePort + kDspReadStatus);
    }
    hw::disableInterrupts();
    hw::setVector(vector, hw::interruptRoutineAddress(handler));
    hw::enableInterrupts();
}

void unmaskCardIrq()
{
    const uint8_t mask = hw::inPort(cardMaskPort());
    hw::outPort(cardMaskPort(), static_cast<uint8_t>(mask & ~cardLineBit()));
}

void restoreIrqHandler()
{
    if (blasterConfig.cardType == kMixerCardType)
        writeMixer(kMixerOutputControl, kMixerDefault);
    hw::disableInterrupts();
    hw::setVector(irqVector(), savedIrqVector);
    const uint8_t mask = hw::inPort(cardMaskPort());
    if (irqOnSlave == 0 && blasterConfig.irq == kCascadeIrq) {
        // Bit 2 also holds back IRQs 8-15: it goes back to what it was, not simply set.
        hw::outPort(kMasterMask, static_cast<uint8_t>((mask & ~kCascadeBit) | cascadeBitAtInstall));
    } else {
        hw::outPort(cardMaskPort(), static_cast<uint8_t>(mask | cardLineBit()));
    }
    hw::enableInterrupts();
}

// Entered through the vector at the end of every block, with interrupts disabled.
void cardIrqHandler()
{
    transferDoneFlag = 1;
    (void)hw::inPort(ackPort); // acknowledges the DSP's 8-bit interrupt
    if (irqOnSlave != 0)
        hw::outPort(kSlaveCommand, kEndOfInterrupt);
    hw::outPort(kMasterCommand, kEndOfInterrupt);
    hw::enableInterrupts();
}

uint16_t transferDone()
{
    return transferDoneFlag.load();
}

void resetInterrupts()
{
    irqOnSlave = 0;
    ackPort = 0;
    savedIrqVector = hw::kNullFar;
    transferDoneFlag = 0;
    cascadeBitAtInstall = 0;
}
