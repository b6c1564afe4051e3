#include "app/main_loop.h"

#include <cstdint>

#include "app/keyboard.h"
#include "app/settings.h"
#include "hw/hw.h"
#include "morse/char_decoder.h"
#include "morse/interval_timing.h"
#include "morse/keying_detector.h"
#include "morse/speaker.h"
#include "screen/status_panel.h"
#include "screen/text_screen.h"
#include "soundcard/card_config.h"
#include "soundcard/dma.h"
#include "soundcard/dsp.h"
#include "soundcard/interrupts.h"
#include "spectrum/bars.h"
#include "spectrum/frame_spectrum.h"
#include "spectrum/smoothing.h"

namespace {

constexpr uint16_t kBlockSamples = 750;
// A frame reads up to position 32 * skip = 4096; each buffer is placed on a 64 KiB physical
// boundary inside an allocation large enough for that whole span.
constexpr uint32_t kFrameSpan = 4097;
constexpr uint32_t kBufferAllocation = 65535 + kFrameSpan;
constexpr uint8_t kSilence = 128;

// The rate limits, in samples per second, of the card with the mixer and of every other type.
constexpr uint16_t kMixerCardMaxRate = 45454;
constexpr uint16_t kMixerCardMinRate = 5000;
constexpr uint16_t kOtherCardMaxRate = 22000;
constexpr uint16_t kOtherCardMinRate = 3000;

// The BIOS clock runs at 18.2 ticks per second; waits are measured in tenths of ticks.
constexpr uint32_t kOneSecondTicksTimes10 = hw::kTicksPerSecondTimes10;
constexpr uint32_t kTwoSecondsTicksTimes10 = 2 * hw::kTicksPerSecondTimes10;

hw::FarPtr bufferA;
hw::FarPtr bufferB;
hw::FarPtr currentBuffer;

// For a card that never signals the end of a block.
bool blockEverCompleted = false;
uint32_t lastProgressTicks = 0;

// Allocates one sample buffer: a far block of which the part from the next 64 KiB physical
// boundary on holds the 750 samples of a block and the frame positions beyond it, which are
// silence. Returns kNullFar when the heap has no room.
hw::FarPtr allocateBuffer()
{
    const hw::FarPtr block = hw::farAlloc(kBufferAllocation);
    if (block == hw::kNullFar)
        return hw::kNullFar;
    const uint32_t p = hw::physicalAddress(block);
    const uint32_t q = (p + 65535u) & 0xF0000u; // p rounded up to a multiple of 65536, in 20 bits
    const hw::FarPtr buffer{static_cast<uint16_t>(q >> 4), 0};
    for (uint32_t i = kBlockSamples; i < kFrameSpan; ++i)
        hw::pokeByte(buffer.segment, static_cast<uint16_t>(i), kSilence);
    return buffer;
}

// The steps that give back what start-up took, up to (not including) the process exit.
void restoreEverything()
{
    while (hw::dosKeyAvailable())
        (void)hw::dosReadKey();
    hw::consoleGotoXY(1, 24);
    hw::consoleClearToEol();
    silenceSpeaker();
    setSpeaker(0);
    restoreIrqHandler();
    restoreCursor();
}

bool elapsedAtLeast(uint32_t sinceTicks, uint32_t ticksTimes10)
{
    return (hw::biosTicks() - sinceTicks) * 10u >= ticksTimes10;
}

// Waits for the block started in this pass, handling every key that comes meanwhile. The wait
// also ends once ESC has been pressed and no block has completed for a second; when the very
// first block does not complete within two seconds the card is not wired as BLASTER says.
void waitForBlock()
{
    while (transferDone() == 0) {
        if (hw::dosKeyAvailable())
            handleKey(runState.quitRequested);
        if (transferDone() != 0)
            break;
        if (!blockEverCompleted && elapsedAtLeast(lastProgressTicks, kTwoSecondsTicksTimes10)) {
            restoreEverything();
            hw::standardOutput("The Soundblaster gave no interrupt: check the I (IRQ) and D (DMA) "
                               "values in BLASTER.\n");
            hw::exitProcess(1);
        }
        if (runState.quitRequested && elapsedAtLeast(lastProgressTicks, kOneSecondTicksTimes10))
            return;
    }
    blockEverCompleted = true;
    lastProgressTicks = hw::biosTicks();
}

void startUp()
{
    if (readBlasterConfig() != 0) {
        hw::standardOutput("BLASTER environment variable not set.\n");
        hw::exitProcess(1);
    }
    if (blasterConfig.cardType == kMixerCardType) {
        settings.maxRate = kMixerCardMaxRate;
        settings.minRate = kMixerCardMinRate;
    } else {
        settings.maxRate = kOtherCardMaxRate;
        settings.minRate = kOtherCardMinRate;
    }
    settings.requestedRate = settings.maxRate;
    if (detectDsp() != 0) {
        hw::standardOutput("Could not find Soundblaster!\n");
        hw::exitProcess(1);
    }
    // The interrupt controllers have lines 0..15 only; such an IRQ would hook a vector that no
    // line reaches.
    if (blasterConfig.irq > 15) {
        hw::standardOutput("BLASTER names IRQ %s: set I to a line from 0 to 15.\n",
                           blasterIrqAsWritten());
        hw::exitProcess(1);
    }
    installIrqHandler(nullptr);
    setSpeaker(0);
    hw::consoleClearScreen();
    clearSpectrum();
    savedCursorShape = saveCursorShape();
    drawFrame();
    drawFocusMarkers(1);
    bufferA = allocateBuffer();
    if (bufferA != hw::kNullFar)
        bufferB = allocateBuffer();
    if (bufferA == hw::kNullFar || bufferB == hw::kNullFar) {
        restoreIrqHandler();
        hw::standardOutput("Whoops!  No room for buffers!\n");
        hw::exitProcess(1);
    }
    drawStatus();
    hideCursor();
    currentBuffer = bufferB;
    for (uint16_t i = 0; i <= kBlockSamples; ++i)
        hw::pokeByte(bufferA.segment, i, 0);
}

void blockLoop()
{
    uint16_t samplesSinceRefresh = 0;
    drawStatus();
    lastProgressTicks = hw::biosTicks();
    while (runState.quitRequested == 0) {
        if (runState.programmedRate != settings.requestedRate) {
            const uint16_t rate = setSampleRate(settings.requestedRate, 0);
            settings.requestedRate = rate;
            runState.programmedRate = rate;
        }
        startInputBlock(currentBuffer, kBlockSamples, 0, 0);
        currentBuffer = currentBuffer == bufferA ? bufferB : bufferA;
        applyAutoTrack();
        analyzeFrame(currentBuffer);
        smoothFrame();
        drawBars();
        detectorStep();

        samplesSinceRefresh = static_cast<uint16_t>(samplesSinceRefresh + kBlockSamples);
        if (samplesSinceRefresh >= settings.requestedRate) {
            drawStatus();
            samplesSinceRefresh = 0;
            decayPeaks();
        }

        // The block finished while this pass was still busy: samples were lost.
        if (transferDone() != 0 && settings.requestedRate > settings.minRate) {
            settings.requestedRate = static_cast<uint16_t>(settings.requestedRate - kRateStep);
            if (runState.dmaOverRuns <= 0xFFFD)
                ++runState.dmaOverRuns;
        }

        waitForBlock();
    }
}

} // namespace

void loadProgramState()
{
    resetSettings();
    resetCardConfig();
    resetDsp();
    resetDma();
    resetInterrupts();
    resetFrameSpectrum();
    resetSmoothingState();
    resetBars();
    resetKeyingDetector();
    resetIntervalTiming();
    resetCharDecoder();
    resetTextScreen();
    bufferA = bufferB = currentBuffer = hw::kNullFar;
    blockEverCompleted = false;
    lastProgressTicks = 0;
}

int morsecardMain()
{
    loadProgramState();
    startUp();
    blockLoop();
    restoreEverything();
    hw::exitProcess(0);
}
