#include "soundcard/dsp.h"

#include <cstdint>

#include "hw/hw.h"
#include "soundcard/card_config.h"
#include "soundcard/dma.h"
#include "soundcard/interrupts.h"

uint16_t highSpeed = 0;

namespace {

constexpr uint8_t kSetTimeConstant = 0x40;
constexpr uint8_t kSpeakerOn = 0xD1;
constexpr uint8_t kSpeakerOff = 0xD3;
constexpr uint8_t kInputNormal = 0x24;
constexpr uint8_t kOutputNormal = 0x14;
constexpr uint8_t kHighSpeedLength = 0x48;
constexpr uint8_t kInputHighSpeed = 0x99;
constexpr uint8_t kOutputHighSpeed = 0x91;
constexpr uint8_t kHaltDma = 0xD0;
constexpr uint8_t kContinueDma = 0xD4;

constexpr uint8_t kMixerStereo = 0x13;

// A card that never becomes ready must not hang the program: after this many status reads the
// byte is dropped.
constexpr uint32_t kWriteStatusReads = 65536;

// Above these rates a block needs the DSP's high-speed mode.
constexpr uint16_t kNormalInputMaxRate = 12048;
constexpr uint16_t kNormalOutputMaxRate = 22222;

uint16_t cardPort(uint16_t offset)
{
    return static_cast<uint16_t>(blasterConfig.basePort + offset);
}

} // namespace

void writeDsp(uint8_t value)
{
    for (uint32_t reads = 0; reads < kWriteStatusReads; ++reads) {
        if ((hw::inPort(cardPort(kDspWrite)) & 0x80) == 0) {
            hw::outPort(cardPort(kDspWrite), value);
            return;
        }
    }
}

void writeMixer(uint8_t reg, uint8_t value)
{
    hw::outPort(cardPort(kMixerSelect), reg);
    hw::outPort(cardPort(kMixerData), value);
}

uint16_t setSampleRate(uint16_t rate, int direction)
{
    // c is the nearest whole number of microseconds per sample: (rate / 2 + 10^6) / rate.
    const uint32_t c = (uint32_t{rate} / 2u + 1000000u) / uint32_t{rate};
    // The time constant is 256 - c; a rate too low for one byte runs at the slowest, tc 0.
    const uint8_t tc = c < 256u ? static_cast<uint8_t>(256u - c) : uint8_t{0};
    const auto actual = static_cast<uint16_t>((1000000u / (256u - tc)) & 0xFFFFu);
    const uint16_t threshold = direction == 1 ? kNormalOutputMaxRate : kNormalInputMaxRate;
    highSpeed = actual > threshold ? 1 : 0;
    writeDsp(kSetTimeConstant);
    writeDsp(tc);
    return actual;
}

void setSpeaker(int on)
{
    writeDsp(on != 0 ? kSpeakerOn : kSpeakerOff);
}

int startInputBlock(hw::FarPtr buffer, uint16_t length, int stereo, int direction)
{
    transferDoneFlag = 0;
    const auto n = static_cast<uint16_t>(length - 1u);
    unmaskCardIrq();
    hw::enableInterrupts();
    (void)maskDmaChannel(blasterConfig.dmaChannel);
    if (stereo != 0 && blasterConfig.cardType == kMixerCardType && direction == 1)
        writeMixer(kMixerOutputControl, kMixerStereo);
    const auto lengthLow = static_cast<uint8_t>(n & 0xFFu);
    const auto lengthHigh = static_cast<uint8_t>(n >> 8);
    if (highSpeed != 0) {
        writeDsp(kHighSpeedLength);
        writeDsp(lengthLow);
        writeDsp(lengthHigh);
        writeDsp(direction == 1 ? kOutputHighSpeed : kInputHighSpeed);
    } else {
        writeDsp(direction == 1 ? kOutputNormal : kInputNormal);
        writeDsp(lengthLow);
        writeDsp(lengthHigh);
    }
    // The DSP's first request waits at the masked channel until it is programmed and unmasked.
    return programDmaChannel(blasterConfig.dmaChannel, buffer, n, direction);
}

void haltTransfer()
{
    if (highSpeed != 0)
        (void)maskDmaChannel(blasterConfig.dmaChannel);
    else
        writeDsp(kHaltDma);
}

void continueTransfer()
{
    if (highSpeed != 0)
        (void)unmaskDmaChannel(blasterConfig.dmaChannel);
    else
        writeDsp(kContinueDma);
}

void resetDsp()
{
    highSpeed = 0;
}
