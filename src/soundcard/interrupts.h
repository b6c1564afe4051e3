#pragma once
// The card's interrupt: hooked at start-up, acknowledged at the end of every block, given back
// at shutdown.

#include <atomic>
#include <cstdint>

#include "hw/hw.h"

extern uint16_t irqOnSlave;
extern uint16_t ackPort;
extern hw::FarPtr savedIrqVector;
// Set by the handler at the end of each block; one 16-bit word shared with the interrupt.
extern std::atomic<uint16_t> transferDoneFlag;

void installIrqHandler(hw::InterruptRoutine handler); // nullptr hooks cardIrqHandler
void restoreIrqHandler();
// Unmasks the card's line at its interrupt controller (before each block).
void unmaskCardIrq();
void cardIrqHandler();
uint16_t transferDone();

void resetInterrupts();
