#pragma once
// The card's DSP: time constant and sample rate, speaker, and one single-cycle 8-bit DMA block.

#include <cstdint>

#include "hw/hw.h"

extern uint16_t highSpeed;

void writeDsp(uint8_t value);
void writeMixer(uint8_t reg, uint8_t value);
// The mixer's output control register: stereo for a block, its default at shutdown.
constexpr uint8_t kMixerOutputControl = 0x0E;
uint16_t setSampleRate(uint16_t rate, int direction);
void setSpeaker(int on);
int startInputBlock(hw::FarPtr buffer, uint16_t length, int stereo, int direction);
void haltTransfer();
void continueTransfer();

void resetDsp();
