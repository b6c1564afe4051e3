#pragma once
// The PC speaker through timer channel 2 and port 0x61.

#include <cstdint>

// Timer 2 as a square wave of the given frequency, and the speaker on.
void startTone(uint16_t hz);
// Bits 0 and 1 of port 0x61 cleared: the speaker is silent.
void silenceSpeaker();
