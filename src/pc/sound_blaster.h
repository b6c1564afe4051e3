#pragma once
// A Sound Blaster DSP (and the register-select/data ports of its mixer) at a configurable base
// port, IRQ, 8-bit DMA channel and card type.
//
// Ports, relative to the base:
//   +0x04 W  mixer register select      +0x05 RW mixer data (of the selected register)
//   +0x06 W  DSP reset (1 then 0)       +0x0A R  DSP read data
//   +0x0C W  DSP command/data           +0x0C R  write status: bit 7 set = busy
//   +0x0E R  read status: bit 7 set = data waiting; the read acknowledges the 8-bit interrupt
//
// Commands: 0x40 tc (time constant), 0xD1/0xD3 speaker on/off, 0x24 lo hi (8-bit single-cycle
// input), 0x14 lo hi (output), 0x48 lo hi (high-speed block length), 0x99/0x91 (high-speed
// input/output), 0xD0 halt, 0xD4 continue; also 0xE1 (version) and 0xD8 (speaker status). Other
// commands are taken with the argument bytes they have on a real DSP and otherwise ignored.
// A block of length n + 1 samples moves one sample per DMA request; at its end the DSP raises
// its IRQ, which stays pending until base + 0x0E is read. The ADC samples at
// 1000000 / (256 - tc) per second.

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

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

enum class DspTransfer : uint8_t { None, Input, Output };

// What a slice of real-time audio did at the card.
struct FeedResult {
    uint32_t taken = 0;       // samples that went into the block in progress
    uint32_t blocksEnded = 0; // 1 when that block ended (its interrupt raised)
};

struct DspState {
    bool resetHigh = false;     // 1 written to the reset port, 0 not yet
    std::deque<uint8_t> output; // bytes waiting at base + 0x0A
    uint8_t lastRead = 0xFF;
    uint32_t notReadyLeft = 0; // read-status reads that still show no data
    uint32_t busyLeft = 0;     // write-status reads that still show busy
    // The command being collected: its first byte and the argument bytes still to come.
    uint8_t command = 0;
    uint8_t argumentsLeft = 0;
    std::array<uint8_t, 2> arguments{};
    uint8_t argumentsTaken = 0;

    uint8_t timeConstant = 0;
    bool speakerOn = false;
    uint16_t highSpeedLength = 0; // length - 1 for the high-speed commands
    DspTransfer transfer = DspTransfer::None;
    bool highSpeed = false;
    bool halted = false;
    uint32_t blockSamples = 0; // length of the block in progress
    uint32_t samplesDone = 0;
    bool sampleFromSource = false; // at least one of this block's samples came from the source
    bool interruptPending = false;

    uint8_t mixerIndex = 0;
    std::array<uint8_t, 256> mixer{};
};

class SoundBlaster final : public PortDevice {
public:
    SoundBlaster(const CardSettings& settings, Pic8259Pair& pic, Dma8237Pair& dma);
    void attach(PortBus& bus);
    // The ADC's input. Without a source the card hears endless silence (128).
    void setSource(SampleSource* source);

    const CardSettings& settings() const { return settings_; }
    const DspState& state() const { return dsp_; }

    // Offline time: records the block in progress to its end and raises the interrupt. Returns
    // the number of samples recorded (0 when no block is in progress or the DMA channel does not
    // answer, in which case nothing happens).
    uint32_t runBlock();
    // Moves up to count samples of the block in progress (fewer when the block ends or the DMA
    // channel stops answering); raises the interrupt when the block ends. Returns the samples
    // moved.
    uint32_t runSamples(uint32_t count);
    // Real time: samples that reached the ADC, in order, for the block in progress; the first
    // fromSource of them came from the input, the rest are silence past its end. Stops at the end
    // of the block, or when the DMA channel stops answering. The source set with setSource is
    // not read.
    FeedResult feedSamples(const uint8_t* samples, uint32_t count, uint32_t fromSource);

    bool transferActive() const;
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
    void resetDsp();
    void takeByte(uint8_t value);
    void execute();
    void startBlock(DspTransfer transfer, uint16_t lengthMinusOne, bool highSpeed);
    void endBlock();
    uint8_t nextSample();
    void refillPending();
    template <typename NextSample> uint32_t moveSamples(uint32_t count, NextSample next);

    CardSettings settings_;
    Pic8259Pair& pic_;
    Dma8237Pair& dma_;
    SampleSource* source_ = nullptr;
    bool rateAnnounced_ = false; // the source has been told the current rate
    bool sourceEnded_ = false;
    std::vector<uint8_t> pending_; // samples read from the source and not yet moved
    size_t pendingAt_ = 0;
    std::function<void()> onBlockStart_;
    std::function<void(bool)> onBlockEnd_;
    DspState dsp_;
};

} // namespace pc
