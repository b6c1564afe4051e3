#include "morse/char_decoder.h"

#include "app/settings.h"
#include "screen/text_screen.h"

// Glyph per element code. The code of n elements is 2^n plus 2^(i-1) for every dot at place i
// (first sent is bit 0): in base 2, a marker bit above the elements, dot 1, dash 0. 254 marks a
// code that stands for no character.
// clang-format off
const MorseTable morseTable = {
    254, 254,  84,  69,  77,  65,  78,  73,  79,  87, // 0..9
     75,  85,  71,  82,  68,  83, 254,  74,  89, 154, // 10..19
     81, 142,  88,  86, 153,  80,  67,  70,  90,  76, // 20..29
     66,  72,  48,  49, 254,  50, 165, 254, 254,  51, // 30..39
    254, 143, 254, 254, 254, 254,  61,  52,  57, 254, // 40..49
    254, 254, 254, 254,  47, 254,  56, 254, 254, 144, // 50..59
     55, 254,  54,  53, 254, 254, 254, 254, 254, 254, // 60..69
    254, 254, 254, 254, 254, 254,  44, 254, 254, 254, // 70..79
    254, 254, 124, 254, 254,  46, 254,  36, 254, 254, // 80..89
    254, 254, 254, 254,  45, 254, 254, 254, 254, 254, // 90..99
    254, 254, 254, 254, 254, 254,  59, 254, 254, 254, // 100..109
    254, 254, 254, 254, 254,  63, 254, 254, 254, 254, // 110..119
     58,  // 120
};
// clang-format on

int16_t morseCode = 0;
int16_t morseWeight = 1;
uint8_t charPending = 0;

namespace {

constexpr uint8_t kDotGlyph = 249; // small centred dot
constexpr uint8_t kDashGlyph = 45; // '-'
constexpr uint8_t kBlank = 32;
constexpr uint8_t kUndecodable = 254;
constexpr int16_t kHighestCode = kMorseTableSize - 1;

// 16-bit wrap through unsigned arithmetic. After the 16th element the weight has wrapped to 0.
int16_t wrapped(uint32_t value)
{
    return static_cast<int16_t>(static_cast<uint16_t>(value));
}

void doubleWeight()
{
    morseWeight = wrapped(uint32_t{static_cast<uint16_t>(morseWeight)} * 2u);
}

} // namespace

void addDot()
{
    putElementChar(kDotGlyph);
    morseCode = wrapped(uint32_t{static_cast<uint16_t>(morseCode)} +
                        uint32_t{static_cast<uint16_t>(morseWeight)});
    doubleWeight();
    charPending = 1;
}

void addDash()
{
    putElementChar(kDashGlyph);
    doubleWeight();
    charPending = 1;
}

// spaceLength is the space that ends the character; from three times spaceThreshold on (in 32
// bits, so no threshold wraps it) it is also a word gap.
void endCharacter(uint16_t spaceLength)
{
    if (charPending != 0) {
        // A weight of 0 means 16 or more elements: the marker bit is lost and the code is no
        // longer that of the elements, so such a character is undecodable like any over 6.
        const bool tooLong = morseWeight == 0;
        morseCode = wrapped(uint32_t{static_cast<uint16_t>(morseCode)} +
                            uint32_t{static_cast<uint16_t>(morseWeight)});
        // 7 to 14 elements give codes of 128 and more; 15 make the code negative.
        const uint8_t glyph = tooLong || morseCode > kHighestCode || morseCode < 0
                                  ? kUndecodable
                                  : morseTable[morseCode];
        putElementChar(kBlank);
        putTextChar(glyph);
        if (uint32_t{spaceLength} >= 3u * uint32_t{settings.spaceThreshold}) {
            putTextChar(kBlank);
            putElementChar(kBlank);
        }
        morseCode = 0;
        morseWeight = 1;
    }
    charPending = 0;
}

void resetCharDecoder()
{
    morseCode = 0;
    morseWeight = 1;
    charPending = 0;
}
