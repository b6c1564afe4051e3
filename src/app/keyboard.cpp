#include "app/keyboard.h"

#include <type_traits>

#include "app/settings.h"
#include "hw/hw.h"
#include "morse/speaker.h"
#include "screen/status_panel.h"
#include "spectrum/bars.h"

namespace {

// Keys matched on the whole BIOS code: scan code high, character low.
constexpr uint16_t kEscape = 0x011B;
constexpr uint16_t kUp = 0x4800;
constexpr uint16_t kDown = 0x5000;
constexpr uint16_t kKeypadShiftUp = 0x4838;   // scan code of Up, character "8"
constexpr uint16_t kKeypadShiftDown = 0x5032; // scan code of Down, character "2"
constexpr uint16_t kLeft = 0x4B00;
constexpr uint16_t kRight = 0x4D00;

// Characters looked up in the second table: " " to "z".
constexpr uint8_t kFirstCharacter = 0x20;
constexpr uint8_t kLastCharacter = 0x7A;

// The bounds of the settings the keys step. A step is taken only while the setting lies strictly
// inside its bound (above it for a step down, below it for a step up), compared in the setting's
// own type; the thresholds and nois step by 1 or, with the upper-case letter, by 100.
constexpr int kSignalBinLow = 2;
constexpr int kSignalBinHigh = 12;
constexpr int kNoiseBinLow = 1;
constexpr int kNoiseBinHigh = 13;
constexpr int kOffsetLow = 0;
constexpr int kOffsetHigh = 32;
constexpr int kSkipLow = 1;
constexpr int kSkipHigh = 128;
constexpr int kSmoothLow = 1;
constexpr int kSmoothHigh = 255;
constexpr int kSmoMorseLow = 11;
constexpr int kSmoMorseHigh = 255;
constexpr int kFineStep = 1;
constexpr int kCoarseStep = 100;
constexpr int kFineLow = 1; // thresholds and nois
constexpr int kFineHigh = 9999;
constexpr int kCoarseLow = 100;
constexpr int kCoarseHigh = 9899;

// One bounded step of a setting: true when the test passed and the setting changed. The bound is
// a number, or another setting (the rate limits).
template <auto field, int step, auto bound> bool stepSetting()
{
    auto& value = settings.*field;
    using Value = std::remove_reference_t<decltype(value)>;
    int limit = 0;
    if constexpr (std::is_member_object_pointer_v<decltype(bound)>)
        limit = settings.*bound;
    else
        limit = bound;
    if (step < 0 ? !(value > limit) : !(value < limit))
        return false;
    value = static_cast<Value>(value + step);
    return true;
}

// A toggle sets the flag to 1 when it was 0 and to 0 otherwise.
template <auto field> bool toggleSetting()
{
    settings.*field = settings.*field == 0 ? 1 : 0;
    return true;
}

// The space bar: the tone off also silences the speaker at once, even in a key-down.
bool toggleBeep()
{
    toggleSetting<&Settings::beepOn>();
    if (settings.beepOn == 0)
        silenceSpeaker();
    return true;
}

// What is drawn after a command has changed its setting (the focus markers are drawn after
// every key anyway). A rate reaches the card at the top of the next pass and shows at the
// panel's next refresh.
enum class Redraw { Nothing, Status, StatusAndSpectrum };

struct Command {
    bool (*change)();
    Redraw redraw;
};

struct WholeCodeCommand {
    uint16_t code;
    Command command;
};

constexpr WholeCodeCommand kWholeCodeCommands[] = {
    {kUp, {&stepSetting<&Settings::signalBin, -1, kSignalBinLow>, Redraw::Nothing}},
    {kDown, {&stepSetting<&Settings::signalBin, +1, kSignalBinHigh>, Redraw::Nothing}},
    {kKeypadShiftUp, {&stepSetting<&Settings::noiseBin, -1, kNoiseBinLow>, Redraw::Nothing}},
    {kKeypadShiftDown, {&stepSetting<&Settings::noiseBin, +1, kNoiseBinHigh>, Redraw::Nothing}},
    {kLeft, {&stepSetting<&Settings::offset, -1, kOffsetLow>, Redraw::Nothing}},
    {kRight, {&stepSetting<&Settings::offset, +1, kOffsetHigh>, Redraw::Nothing}},
};

struct CharacterCommand {
    const char* characters; // every character that gives the command
    Command command;
};

// "8" shares its command with "D" and "d"; the keypad's 8 never gets here (its whole code is
// Shift+Up's).
constexpr CharacterCommand kCharacterCommands[] = {
    {" ", {&toggleBeep, Redraw::Status}},
    {"*", {&toggleSetting<&Settings::autoFreqAdj>, Redraw::Status}},
    {"?", {&toggleSetting<&Settings::autoTrack>, Redraw::Status}},
    {"Tt", {&toggleSetting<&Settings::tuneOut>, Redraw::Status}},
    {"Aa", {&stepSetting<&Settings::skip, -1, kSkipLow>, Redraw::Status}},
    {"Ss", {&stepSetting<&Settings::skip, +1, kSkipHigh>, Redraw::Status}},
    {"Ee", {&stepSetting<&Settings::smooth, -1, kSmoothLow>, Redraw::StatusAndSpectrum}},
    {"Rr", {&stepSetting<&Settings::smooth, +1, kSmoothHigh>, Redraw::StatusAndSpectrum}},
    {"Dd8", {&stepSetting<&Settings::smoMorse, -1, kSmoMorseLow>, Redraw::Status}},
    {"Ff", {&stepSetting<&Settings::smoMorse, +1, kSmoMorseHigh>, Redraw::Status}},
    {"i", {&stepSetting<&Settings::markThreshold, -kFineStep, kFineLow>, Redraw::Status}},
    {"o", {&stepSetting<&Settings::markThreshold, +kFineStep, kFineHigh>, Redraw::Status}},
    {"I", {&stepSetting<&Settings::markThreshold, -kCoarseStep, kCoarseLow>, Redraw::Status}},
    {"O", {&stepSetting<&Settings::markThreshold, +kCoarseStep, kCoarseHigh>, Redraw::Status}},
    {"k", {&stepSetting<&Settings::spaceThreshold, -kFineStep, kFineLow>, Redraw::Status}},
    {"l", {&stepSetting<&Settings::spaceThreshold, +kFineStep, kFineHigh>, Redraw::Status}},
    {"K", {&stepSetting<&Settings::spaceThreshold, -kCoarseStep, kCoarseLow>, Redraw::Status}},
    {"L", {&stepSetting<&Settings::spaceThreshold, +kCoarseStep, kCoarseHigh>, Redraw::Status}},
    {"z", {&stepSetting<&Settings::nois, -kFineStep, kFineLow>, Redraw::Status}},
    {"x", {&stepSetting<&Settings::nois, +kFineStep, kFineHigh>, Redraw::Status}},
    {"Z", {&stepSetting<&Settings::nois, -kCoarseStep, kCoarseLow>, Redraw::Status}},
    {"X", {&stepSetting<&Settings::nois, +kCoarseStep, kCoarseHigh>, Redraw::Status}},
    {"Qq",
     {&stepSetting<&Settings::requestedRate, -kRateStep, &Settings::minRate>, Redraw::Nothing}},
    {"Ww",
     {&stepSetting<&Settings::requestedRate, +kRateStep, &Settings::maxRate>, Redraw::Nothing}},
};

const Command* commandFor(uint16_t key)
{
    for (const WholeCodeCommand& entry : kWholeCodeCommands)
        if (entry.code == key)
            return &entry.command;
    const auto c = static_cast<uint8_t>(key & 0xFF);
    if (c < kFirstCharacter || c > kLastCharacter)
        return nullptr;
    for (const CharacterCommand& entry : kCharacterCommands)
        for (const char* p = entry.characters; *p != '\0'; ++p)
            if (static_cast<uint8_t>(*p) == c)
                return &entry.command;
    return nullptr;
}

void carryOut(const Command& command)
{
    if (!command.change())
        return;
    if (command.redraw != Redraw::Nothing)
        drawStatus();
    if (command.redraw == Redraw::StatusAndSpectrum)
        clearSpectrum();
}

} // namespace

// One key: the focus markers are erased first and drawn last, with the bins as the key leaves
// them, whatever the key did.
void handleKey(uint8_t& quitFlag)
{
    drawFocusMarkers(0);
    const uint16_t key = hw::biosReadKey();
    if (key == kEscape)
        quitFlag = 1;
    else if (const Command* command = commandFor(key))
        carryOut(*command);
    drawFocusMarkers(1);
}
