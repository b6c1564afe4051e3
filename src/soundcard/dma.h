#pragma once
// The two 8237 DMA controllers: program, mask and unmask a channel, read its count and address.

#include <cstdint>

#include "hw/hw.h"

extern uint16_t dmaError;
extern const char* const dmaErrorTexts[14];
extern const uint16_t dmaPagePorts[8];

int programDmaChannel(uint16_t channel, hw::FarPtr buffer, uint16_t count, int direction);
int maskDmaChannel(uint16_t channel);
int unmaskDmaChannel(uint16_t channel);
uint16_t readDmaCount(uint16_t channel);
uint16_t readDmaAddress(uint16_t channel);

void resetDma();
