/*
 * Emulates the ports of a Sound Blaster's DSP: reset, commands with their arguments, queued
 * answers, status bits and sample transfers by DMA. A byte written to the command port passes
 * through takeByte to execute, which changes state, queues an answer or opens a block with
 * startBlock. Samples move only when runBlock, runSamples or feedSamples is called. The call that
 * moves the last sample of a block reaches endBlock, which raises the IRQ; reading the status port
 * acknowledges it.
 */
#include "pc/sound_blaster.h"

#include <algorithm>

namespace pc {

namespace {

// Port offsets from the base port.
constexpr uint16_t kMixerSelect = 0x04;
constexpr uint16_t kMixerData = 0x05;
constexpr uint16_t kReset = 0x06;
constexpr uint16_t kReadData = 0x0A;
constexpr uint16_t kWrite = 0x0C; // W command/data, R write status
constexpr uint16_t kReadStatus = 0x0E;
constexpr uint16_t kLastPort = 0x0F;

// Status bytes: bit 7 carries the answer, the other bits read as ones.
constexpr uint8_t kStatusSet = 0xFF;
constexpr uint8_t kStatusClear = 0x7F;

constexpr uint8_t kResetAnswer = 0xAA;
constexpr uint8_t kSilence = 128;

// DSP commands.
constexpr uint8_t kSetTimeConstant = 0x40;
constexpr uint8_t kOutputNormal = 0x14;
constexpr uint8_t kInputNormal = 0x24;
constexpr uint8_t kHighSpeedLength = 0x48;
constexpr uint8_t kOutputHighSpeed = 0x91;
constexpr uint8_t kInputHighSpeed = 0x99;
constexpr uint8_t kHalt = 0xD0;
constexpr uint8_t kSpeakerOn = 0xD1;
constexpr uint8_t kSpeakerOff = 0xD3;
constexpr uint8_t kContinue = 0xD4;
constexpr uint8_t kSpeakerStatus = 0xD8;
constexpr uint8_t kInvert = 0xE0;
constexpr uint8_t kVersion = 0xE1;

// Argument bytes that follow a command on a real DSP; commands not listed take none.
uint8_t argumentCount(uint8_t command)
{
    // Commands that execute ignores are listed too: if their arguments were not counted, the next
    // byte would be taken for a command.
    switch (command) {
    case 0x10: // direct 8-bit output
    case 0x38: // MIDI byte out
    case kSetTimeConstant:
    case kInvert:
    case 0xE2: // DMA identification
    case 0xE4: // write test register
        return 1;
    case kOutputNormal:
    case 0x16: // ADPCM output
    case 0x17:
    case kInputNormal:
    case 0x41: // output and input rate
    case 0x42:
    case kHighSpeedLength:
    case 0x74: // ADPCM output
    case 0x75:
    case 0x76:
    case 0x77:
    case 0x80: // silence block
        return 2;
    default:
        // 0xB0-0xCF: the generic 16- and 8-bit transfer commands take mode, length low, high.
        return (command >= 0xB0 && command <= 0xCF) ? 3 : 0;
    }
}

// The DSP version a card type reports: major, minor.
std::array<uint8_t, 2> versionOf(uint16_t type)
{
    switch (type) {
    case 1:
        return {1, 5};
    case 2:
        return {3, 0};
    case 3:
        return {2, 1};
    case 4:
    case 5:
        return {3, 2};
    default:
        return {4, 5};
    }
}

} // namespace

SoundBlaster::SoundBlaster(const CardSettings& settings, Pic8259Pair& pic, Dma8237Pair& dma)
    : settings_(settings), pic_(pic), dma_(dma)
{
    dsp_.busyLeft = settings_.busyReads;
}

void SoundBlaster::attach(PortBus& bus)
{
    bus.claim(settings_.basePort, static_cast<uint16_t>(settings_.basePort + kLastPort), this);
}

void SoundBlaster::setSource(SampleSource* source)
{
    // Samples read ahead from the old source are dropped. Clearing rateAnnounced_ makes sure that
    // the new source hears the rate before its first read.
    source_ = source;
    rateAnnounced_ = false;
    sourceEnded_ = false;
    pending_.clear();
    pendingAt_ = 0;
}

bool SoundBlaster::transferActive() const
{
    return dsp_.transfer != DspTransfer::None;
}
uint8_t SoundBlaster::timeConstant() const
{
    return dsp_.timeConstant;
}
uint32_t SoundBlaster::rateDivisor() const
{
    // The result runs from 1 to 256 and is never 0. Time constant 131 gives 125, which is 8000
    // samples per second.
    return 256u - dsp_.timeConstant;
}
bool SoundBlaster::speakerOn() const
{
    return dsp_.speakerOn;
}
bool SoundBlaster::interruptPending() const
{
    return dsp_.interruptPending;
}
bool SoundBlaster::sourceEnded() const
{
    return sourceEnded_;
}

// A reset stops any transfer without an interrupt and leaves 0xAA to be read.
void SoundBlaster::resetDsp()
{
    // Samples already read from the source but not yet moved stay in pending_ and open the next
    // input block. Clearing the argument counters makes the next byte a command, even if the reset
    // cut one off halfway.
    dsp_.transfer = DspTransfer::None;
    dsp_.halted = false;
    dsp_.highSpeed = false;
    dsp_.speakerOn = false;
    dsp_.argumentsLeft = 0;
    dsp_.argumentsTaken = 0;
    dsp_.output.clear();
    dsp_.output.push_back(kResetAnswer);
    dsp_.notReadyLeft = settings_.notReadyReads;
}

uint8_t SoundBlaster::readPort(uint16_t port)
{
    switch (static_cast<uint16_t>(port - settings_.basePort)) {
    case kMixerData:
        return dsp_.mixer[dsp_.mixerIndex];
    case kReadData:
        // With the queue empty, the port repeats the last byte read.
        if (!dsp_.output.empty()) {
            dsp_.lastRead = dsp_.output.front();
            dsp_.output.pop_front();
        }
        return dsp_.lastRead;
    case kWrite:
        if (dsp_.busyLeft > 0) {
            --dsp_.busyLeft;
            return kStatusSet;
        }
        return kStatusClear;
    case kReadStatus: {
        // This happens whether or not an answer is waiting. lower() withdraws only a request that
        // has not been taken; a level already in service still needs its end of interrupt.
        if (dsp_.interruptPending) {
            dsp_.interruptPending = false;
            pic_.lower(settings_.irq);
        }
        if (dsp_.output.empty())
            return kStatusClear;
        // The count runs down only while an answer is queued, so earlier polls do not use it up.
        if (dsp_.notReadyLeft > 0) {
            --dsp_.notReadyLeft;
            return kStatusClear;
        }
        return kStatusSet;
    }
    default:
        return 0xFF;
    }
}

void SoundBlaster::writePort(uint16_t port, uint8_t value)
{
    switch (static_cast<uint16_t>(port - settings_.basePort)) {
    case kMixerSelect:
        dsp_.mixerIndex = value;
        break;
    case kMixerData:
        dsp_.mixer[dsp_.mixerIndex] = value;
        break;
    case kReset:
        // The DSP resets on the falling edge: 1, then 0.
        if ((value & 1u) != 0)
            dsp_.resetHigh = true;
        else if (dsp_.resetHigh) {
            dsp_.resetHigh = false;
            resetDsp();
        }
        break;
    case kWrite:
        // Each byte restarts the busy count, but it is taken even if the program did not wait for
        // the port to clear.
        dsp_.busyLeft = settings_.busyReads;
        takeByte(value);
        break;
    default:
        break;
    }
}

void SoundBlaster::takeByte(uint8_t value)
{
    if (dsp_.argumentsLeft > 0) {
        // The clamp keeps the store inside the array whatever count argumentCount gives.
        dsp_.arguments[std::min<size_t>(dsp_.argumentsTaken, dsp_.arguments.size() - 1)] = value;
        ++dsp_.argumentsTaken;
        if (--dsp_.argumentsLeft == 0)
            execute();
        return;
    }
    dsp_.command = value;
    dsp_.argumentsTaken = 0;
    dsp_.argumentsLeft = argumentCount(value);
    if (dsp_.argumentsLeft == 0)
        execute();
}

void SoundBlaster::execute()
{
    // Low byte first: arguments 0xFF, 0x07 give 0x07FF, a block of 2048 samples. Only commands
    // with two arguments use the word; for the others it may hold leftovers.
    const auto word = static_cast<uint16_t>(dsp_.arguments[0] | (dsp_.arguments[1] << 8));
    switch (dsp_.command) {
    case kSetTimeConstant:
        dsp_.timeConstant = dsp_.arguments[0];
        // Without a source nothing is announced here; refillPending tells a source attached later.
        if (source_ != nullptr) {
            source_->setCardRate(rateDivisor());
            rateAnnounced_ = true;
        }
        break;
    case kSpeakerOn:
        dsp_.speakerOn = true;
        break;
    case kSpeakerOff:
        dsp_.speakerOn = false;
        break;
    case kSpeakerStatus:
        dsp_.output.push_back(dsp_.speakerOn ? 0xFF : 0x00);
        break;
    case kInputNormal:
        startBlock(DspTransfer::Input, word, false);
        break;
    case kOutputNormal:
        startBlock(DspTransfer::Output, word, false);
        break;
    case kHighSpeedLength:
        // Only stored: the high-speed start commands take no arguments, so one length serves every
        // block started until it is set again.
        dsp_.highSpeedLength = word;
        break;
    case kInputHighSpeed:
        startBlock(DspTransfer::Input, dsp_.highSpeedLength, true);
        break;
    case kOutputHighSpeed:
        startBlock(DspTransfer::Output, dsp_.highSpeedLength, true);
        break;
    case kHalt:
        // The transfer and samplesDone are kept, so a continue command resumes the block where it
        // stopped.
        dsp_.halted = true;
        break;
    case kContinue:
        dsp_.halted = false;
        break;
    case kInvert:
        dsp_.output.push_back(static_cast<uint8_t>(~dsp_.arguments[0]));
        break;
    case kVersion: {
        const auto version = versionOf(settings_.type);
        dsp_.output.push_back(version[0]);
        dsp_.output.push_back(version[1]);
        break;
    }
    default:
        break;
    }
}

void SoundBlaster::startBlock(DspTransfer transfer, uint16_t lengthMinusOne, bool highSpeed)
{
    dsp_.transfer = transfer;
    dsp_.highSpeed = highSpeed;
    dsp_.halted = false;
    // Widened before the addition, so 0xFFFF gives 65536 instead of wrapping to 0. A block
    // therefore has at least one sample.
    dsp_.blockSamples = uint32_t{lengthMinusOne} + 1;
    dsp_.samplesDone = 0;
    dsp_.sampleFromSource = false;
    // Called last, so that the hook sees the new block's state complete.
    if (onBlockStart_)
        onBlockStart_();
}

// The next sample of the ADC: from the source, read ahead no further than the block in
// progress needs; silence once the input has ended, and endless silence without a source.
// When every sample read so far has been moved, reads the rest of the block from the source.
void SoundBlaster::refillPending()
{
    // Reading overwrites pending_ from its start, so samples still waiting there would be lost.
    // After a short read the source is not asked again until setSource.
    if (pendingAt_ != pending_.size() || sourceEnded_)
        return;
    if (!rateAnnounced_) {
        source_->setCardRate(rateDivisor());
        rateAnnounced_ = true;
    }
    const uint32_t wanted = dsp_.blockSamples - dsp_.samplesDone;
    pending_.resize(wanted);
    const size_t got = source_->read(pending_.data(), wanted);
    pending_.resize(got);
    pendingAt_ = 0;
    // Set as soon as the read falls short, while the last samples may still be waiting in
    // pending_.
    if (got < wanted)
        sourceEnded_ = true;
}

uint8_t SoundBlaster::nextSample()
{
    if (source_ == nullptr) {
        // Silence without a source counts as input, so endBlock does not report such a block as
        // past the end.
        dsp_.sampleFromSource = true;
        return kSilence;
    }
    refillPending();
    if (pendingAt_ < pending_.size()) {
        dsp_.sampleFromSource = true;
        return pending_[pendingAt_++];
    }
    return kSilence;
}

// Moves samples one by one until count, the end of the block or a channel that does not answer,
// and returns how many moved. For input, next is called only once the channel is ready, so a
// stalled channel uses up no sample.
template <typename NextSample> uint32_t SoundBlaster::moveSamples(uint32_t count, NextSample next)
{
    if (dsp_.transfer == DspTransfer::None || dsp_.halted)
        return 0;
    const uint8_t channel = settings_.dmaChannel;
    uint32_t moved = 0;
    while (moved < count && dsp_.samplesDone < dsp_.blockSamples) {
        if (dsp_.transfer == DspTransfer::Input) {
            if (!dma_.ready(channel, DmaTransfer::WriteToMemory) || channel > 3)
                break;
            dma_.writeToMemory(channel, next(moved));
        } else {
            uint8_t played = 0; // the DAC is not heard: played samples are dropped
            if (!dma_.readFromMemory(channel, played))
                break;
        }
        ++dsp_.samplesDone;
        ++moved;
    }
    if (dsp_.samplesDone == dsp_.blockSamples)
        endBlock();
    return moved;
}

// Input goes to memory in runs: the samples the source has given are copied through the DMA
// channel as far as it answers, and those it did not take wait for the next request.
uint32_t SoundBlaster::runSamples(uint32_t count)
{
    // Output, a halted or absent transfer, a missing source and channels above 3 take the
    // sample-by-sample path, which returns 0 if nothing can move.
    if (dsp_.transfer != DspTransfer::Input || dsp_.halted || settings_.dmaChannel > 3 ||
        source_ == nullptr)
        return moveSamples(count, [this](uint32_t) { return nextSample(); });
    // A block has at most 65536 samples, so this shared buffer covers the longest silent run.
    static const std::vector<uint8_t> silence(65536, kSilence);
    uint32_t moved = 0;
    while (moved < count && dsp_.samplesDone < dsp_.blockSamples &&
           dma_.ready(settings_.dmaChannel, DmaTransfer::WriteToMemory)) {
        refillPending();
        const uint32_t wanted = std::min(count - moved, dsp_.blockSamples - dsp_.samplesDone);
        const size_t available = pending_.size() - pendingAt_;
        uint32_t run = 0;
        // Source samples and silence go in separate passes. If a block needs 2048 samples and the
        // source ends after 500, one pass offers those 500 and a later one offers 1548 of silence.
        if (available > 0) {
            const auto n = static_cast<uint32_t>(std::min<size_t>(wanted, available));
            run = dma_.writeBlockToMemory(settings_.dmaChannel, pending_.data() + pendingAt_, n);
            pendingAt_ += run;
            if (run > 0)
                dsp_.sampleFromSource = true;
        } else {
            run = dma_.writeBlockToMemory(settings_.dmaChannel, silence.data(), wanted);
        }
        // A channel that takes nothing would otherwise keep this loop running forever.
        if (run == 0)
            break;
        dsp_.samplesDone += run;
        moved += run;
    }
    if (dsp_.samplesDone == dsp_.blockSamples)
        endBlock();
    return moved;
}

// Takes input from the caller instead of source_: the first fromSource samples count as real
// input, the rest as padding after its end. During an output block the samples are not looked at,
// and taken counts the bytes played. The move stops at the end of the block, so taken can be less
// than count.
FeedResult SoundBlaster::feedSamples(const uint8_t* samples, uint32_t count, uint32_t fromSource)
{
    const bool active = dsp_.transfer != DspTransfer::None;
    FeedResult result;
    result.taken = moveSamples(count, [this, samples, fromSource](uint32_t i) {
        if (i < fromSource)
            dsp_.sampleFromSource = true;
        return samples[i];
    });
    result.blocksEnded = active && dsp_.transfer == DspTransfer::None ? 1u : 0u;
    return result;
}

uint32_t SoundBlaster::runBlock()
{
    if (dsp_.transfer == DspTransfer::None)
        return 0;
    // Asks for the rest of the block, but fewer samples move if it is halted or the channel stops
    // answering; the block then stays open for a later call.
    return runSamples(dsp_.blockSamples - dsp_.samplesDone);
}

void SoundBlaster::endBlock()
{
    // Worked out before the transfer is cleared below. A single source sample followed by silence
    // is enough to make it false.
    const bool wholeBlockPastEnd = dsp_.transfer == DspTransfer::Input && !dsp_.sampleFromSource;
    dsp_.transfer = DspTransfer::None;
    dsp_.highSpeed = false;
    dsp_.interruptPending = true;
    if (onBlockEnd_)
        onBlockEnd_(wholeBlockPastEnd);
    // Raised last because raise() calls the interrupt controller's change hook. By then the
    // transfer is closed and interruptPending is set, so a status read can acknowledge the
    // interrupt.
    pic_.raise(settings_.irq);
}

} // namespace pc
