#pragma once
// The skimmer's wire between itself and a channel's process (host/skim/channel_process.h):
// the two pipes' messages, as bytes, with no I/O.
//
// The data pipe, to the child, carries frames: a 16-bit count and a 16-bit value, both
// little-endian, then count card samples (8-bit). In a frame with samples the value is the
// channel's speed in tenths of WPM, as of those samples; a frame of no samples carries instead
// a key typed on the channel's screen (a BIOS code), or kViewOn / kViewOff when the screen is
// opened and closed. The end of the channel is the pipe's end.
//
// The report pipe, from the child, carries messages of a type byte, a 16-bit little-endian
// length and the payload (its numbers in the machine's own byte order: both ends are one
// program on one machine):
//   'R' u32 divisor       the card's rate, 1000000 / divisor (before the first samples)
//   'W' u32 row, u32 skip the signal rows the screen shows (when they change)
//   'G' u64 micros, glyph a character the program wrote into its text window, at machine time
//   'K' u32 pass, u32 key a key the timing assist typed at that pass
//   'P' u64 micros        the machine's time, every 100 ms of it: no 'G' before it is to come
//   'V' 4000 bytes        the screen, every 50 ms of machine time while it is open
//   'S' 4000 bytes        the screen at exit
//   'X' i32 code          the program's exit code; the child's last message
// and, once the factory has reaped the child, the factory writes on the same pipe
//   'Z' i32 status        the child's wait status (how it ended: exit, or a signal)
// then closes its end: the pipe's end is the child's reaped.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace skim::wire {

// The data pipe.
inline constexpr size_t kFrameHeaderBytes = 4;
inline constexpr uint16_t kViewOn = 0xFFFF;
inline constexpr uint16_t kViewOff = 0xFFFE;

struct FrameHeader {
    uint16_t samples = 0;
    uint16_t value = 0; // tenths of WPM; without samples a key, kViewOn or kViewOff
};

void putFrameHeader(uint8_t* out, FrameHeader header);
FrameHeader frameHeaderAt(const uint8_t* in);

// The report pipe.
inline constexpr char kRate = 'R';
inline constexpr char kRows = 'W';
inline constexpr char kGlyph = 'G';
inline constexpr char kKey = 'K';
inline constexpr char kProgress = 'P';
inline constexpr char kView = 'V';
inline constexpr char kScreen = 'S';
inline constexpr char kExit = 'X';
inline constexpr char kStatus = 'Z';

struct Report {
    char type = 0;
    std::vector<uint8_t> payload;
};

// A message of the type and payload (at most 65535 bytes).
std::vector<uint8_t> reportBytes(char type, const void* payload, size_t length);

// Takes one complete message off the front of bytes; false while the first is incomplete.
bool takeReport(std::vector<uint8_t>& bytes, Report& report);

// The fewest payload bytes a report of the type is read with: a report cut short is let go.
// 'X' and 'Z' are read when they hold their number; 'V', 'S' and types not known take any.
size_t leastPayload(char type);

// The index-th 32-bit number of a payload, and its first 64-bit one; the payload holds them.
uint32_t u32At(const Report& report, size_t index);
uint64_t u64At(const Report& report);

// The typed reports.
std::vector<uint8_t> rateReport(uint32_t divisor);
std::vector<uint8_t> rowsReport(uint32_t row, uint32_t skip);
std::vector<uint8_t> glyphReport(uint64_t micros, uint8_t glyph);
std::vector<uint8_t> keyReport(uint32_t pass, uint32_t key);
std::vector<uint8_t> progressReport(uint64_t micros);
std::vector<uint8_t> exitReport(int32_t code);
std::vector<uint8_t> statusReport(int32_t waitStatus);

} // namespace skim::wire
