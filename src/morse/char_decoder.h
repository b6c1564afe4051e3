#pragma once
// Dots and dashes collected into the element code of a character, looked up and printed.

#include <cstdint>

constexpr int kMorseTableSize = 121;
using MorseTable = uint8_t[kMorseTableSize];
extern const MorseTable morseTable;

extern int16_t morseCode;
extern int16_t morseWeight;
extern uint8_t charPending;

void addDot();
void addDash();
void endCharacter(uint16_t spaceLength);

void resetCharDecoder();
