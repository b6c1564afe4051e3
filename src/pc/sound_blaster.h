#pragma once
// A Sound Blaster DSP (and the register-select/data ports of its mixer) at a configurable base
// port, IRQ, 8-bit DMA channel and card type.
//
// Ports, relative to the base:
//   +0x04 W  mixer register select      +0x05 RW mixer data
//   +0x06 W  DSP reset (1 then 0)       +0x0A R  DSP read data
//   +0x0C W  DSP command/data           +0x0C R  write status: bit 7 set = busy
//   +0x0E R  read status: bit 7 set = data waiting; the read acknowledges the 8-bit interrupt
//
// Commands: 0x40 tc (time constant), 0xD1/0xD3 speaker on/off, 0x24 lo hi (8-bit single-cycle
// input), 0x14 lo hi (output), 0x48 lo hi (high-speed block length), 0x99/0x91 (high-speed
// input/output), 0xD0 halt, 0xD4 continue. The ADC samples at 1000000 / (256 - tc) per second.

#include <cstdint>
#include <functional>

#include "pc/dma8237.h"
#include "pc/pic8259.h"
#include "pc/port_bus.h"
#include "pc/sample_source.h"

namespace pc {

struct CardSettings {
    uint16_t basePort = 0x220;
    uint8_t irq = 7;
    uint8_t dmaChannel = 1;
    uint16_t type = 2;
    // Status reads that show "busy" before each byte the DSP takes, and "no data" before the
    // reset answer is ready, so that a program's waits are exercised.
    uint16_t busyReads = 0;
    uint16_t notReadyReads = 0;
};

class SoundBlaster final : public PortDevice {
public:
    SoundBlaster(const CardSettings& settings, Pic8259Pair& pic, Dma8237Pair& dma);
    void attach(PortBus& bus);
    void setSource(SampleSource* source) { source_ = source; }

    const CardSettings& settings() const { return settings_; }

    // Offline time: records the block in progress to its end and raises the interrupt. Returns
    // the number of samples recorded (0 when no block is in progress or the DMA channel does not
    // answer, in which case nothing happens).
    uint32_t runBlock();

    bool transferActive() const;
    uint32_t blocksStarted() const; // input and output transfers started by the DSP
    uint8_t timeConstant() const;
    uint32_t rateDivisor() const; // 256 - time constant
    bool speakerOn() const;
    bool interruptPending() const; // raised and not yet acknowledged at base + 0x0E
    // True once a source read came back short: the input has ended.
    bool sourceEnded() const;

    // Called when the DSP starts a block, and when a block ends (with whether not one of its
    // samples came from the source, i.e. it lay wholly past the end of the input).
    void setBlockStartHook(std::function<void()> hook) { onBlockStart_ = std::move(hook); }
    void setBlockEndHook(std::function<void(bool wholeBlockPastEnd)> hook)
    {
        onBlockEnd_ = std::move(hook);
    }

    uint8_t readPort(uint16_t port) override;
    void writePort(uint16_t port, uint8_t value) override;

private:
    CardSettings settings_;
    Pic8259Pair& pic_;
    Dma8237Pair& dma_;
    SampleSource* source_ = nullptr;
    std::function<void()> onBlockStart_;
    std::function<void(bool)> onBlockEnd_;
    // DSP state: to be completed.
    uint8_t timeConstant_ = 0;
    uint32_t blocksStarted_ = 0;
    bool speakerOn_ = false;
};

} // namespace pc
