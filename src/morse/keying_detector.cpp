#include "morse/keying_detector.h"

#include "app/settings.h"
#include "morse/interval_timing.h"
#include "morse/speaker.h"
#include "screen/text_screen.h"
#include "spectrum/smoothing.h"

DetectorState detector;

namespace {

constexpr uint16_t kSideToneHz = 880;

// Level-row markers (code page 437) and the strip's key-down and key-up cells.
constexpr uint8_t kOverallMarker = 30; // upward triangle
constexpr uint8_t kNoiseMarker = 31;   // downward triangle
constexpr uint8_t kSignalMarker = 24;  // upward arrow
constexpr uint8_t kThresholdMarker = 179;
constexpr uint8_t kBlank = 32;
constexpr uint8_t kKeyDownCell = 254;

constexpr int kRows = 15;

int16_t level(int row)
{
    return static_cast<int16_t>(BinLevels[row]);
}

// Sum of the levels of rows centre - reach .. centre + reach. With byte levels and at most 15
// rows no sum leaves 16 bits.
int16_t sumRows(int16_t centre, int reach)
{
    int16_t sum = 0;
    for (int row = centre - reach; row <= centre + reach; ++row)
        sum = static_cast<int16_t>(sum + level(row));
    return sum;
}

} // namespace

void detectorStep()
{
    DetectorState& d = detector;

    // The markers of the previous step are still on the level row.
    const int16_t oldSignal = d.signalLevel;
    const int16_t oldOverall = d.overallLevel;
    const int16_t oldNoise = d.noiseLevel;
    const int16_t oldThreshold = d.threshold;

    d.signalSum = sumRows(settings.signalBin, 2);
    // Signed divisions, truncating toward zero (-61 / 10 is -6).
    d.signalLevel = static_cast<int16_t>((2 * d.signalSum) / 5);

    int16_t overall = 0;
    for (int row = 0; row < kRows; ++row)
        overall = static_cast<int16_t>(overall + level(row));
    if (settings.tuneOut != 0)
        overall = static_cast<int16_t>(overall - sumRows(settings.noiseBin, 1));
    d.overallSum = overall;
    // The divisors stay 15 and 10 when the noise rows are left out.
    d.overallLevel = static_cast<int16_t>((2 * d.overallSum) / 15);
    // Negative when the left-out noise rows overlap the signal rows.
    d.noiseLevel = static_cast<int16_t>((2 * (d.overallSum - d.signalSum)) / 10);

    // All old markers go before any new one is drawn, so no new marker is erased.
    plotLevel(oldSignal, kBlank);
    plotLevel(oldOverall, kBlank);
    plotLevel(oldNoise, kBlank);
    plotLevel(oldThreshold, kBlank);

    // A later marker covers an earlier one in the same cell.
    plotLevel(d.overallLevel, kOverallMarker);
    plotLevel(d.noiseLevel, kNoiseMarker);
    plotLevel(d.signalLevel, kSignalMarker);

    // The half is an arithmetic shift of a signed 16-bit sum: the floor (-5 >> 1 is -3).
    const auto halfSum =
        static_cast<int16_t>(static_cast<int16_t>(d.overallLevel + d.noiseLevel) >> 1);
    d.threshold = static_cast<int16_t>(int16_t{settings.offset} + halfSum);
    plotLevel(d.threshold, kThresholdMarker);

    d.prevKeyDown = d.keyDown;
    // Equality is key up.
    d.keyDown = d.signalLevel > d.threshold ? 1 : 0;

    if (d.keyDown != 0) {
        if (settings.beepOn != 0)
            startTone(kSideToneHz);
        shiftKeyingStrip(kKeyDownCell);
    } else {
        if (settings.beepOn != 0)
            silenceSpeaker();
        shiftKeyingStrip(kBlank);
    }

    timingStep(d.prevKeyDown, d.keyDown);
}

void resetKeyingDetector()
{
    detector = DetectorState{};
}
