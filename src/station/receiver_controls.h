#pragma once
// The receiver's controls as the terminal program and the page both offer them: the keys that
// the program has no command for and the receiver takes while it is on, and the ranges of the
// receiver's options (--tune, --filter, --gain, --input-rate on the command line; the page's
// fields).
//
//   PgUp / PgDn             the next carrier up / down the band (ReceiverFeed::jump)
//   Ctrl+Left / Ctrl+Right  the tone kNudgeHz down / up (ReceiverFeed::nudge)

#include <cstdint>

#include "station/audio_source.h" // kLowestInputRateHz, kHighestInputRateHz
#include "station/receiver_feed.h"

namespace station {

constexpr uint16_t kBiosPageUp = 0x4900;
constexpr uint16_t kBiosPageDown = 0x5100;
constexpr uint16_t kBiosCtrlLeft = 0x7300;
constexpr uint16_t kBiosCtrlRight = 0x7400;
constexpr double kNudgeHz = 10.0;

// A fixed tone's pitch, a fixed filter's width, and a fixed gain's distance from 0 dB.
constexpr double kLowestToneHz = 20.0;
constexpr double kHighestToneHz = 20000.0;
constexpr double kNarrowestFilterHz = 10.0;
constexpr double kWidestFilterHz = 2000.0;
constexpr double kGainLimitDb = 60.0;

// Hands a receiver key to the receiver and returns true; false (nothing done) for any other.
bool tuneReceiver(ReceiverFeed& receiver, uint16_t key);

} // namespace station
