#pragma once
// Raw interleaved I/Q as SDR tools write it (I first): unsigned 8-bit (an RTL-SDR's, centre
// 127.5), signed 8-bit, signed 16-bit little-endian, or 32-bit float, each scaled to +-1.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "radio/iq.h"

namespace host {

enum class IqFormat { U8, S8, S16, F32 };

// "u8", "s8", "s16" or "f32"; nothing for anything else.
std::optional<IqFormat> parseIqFormat(const std::string& text);
// Bytes of one I/Q pair.
size_t iqFrameBytes(IqFormat format);
// frames pairs from bytes (iqFrameBytes each) into out. Floats beyond +-limit are held at it,
// non-finite ones taken as 0.
void convertIq(IqFormat format, const uint8_t* bytes, size_t frames, radio::Iq* out, float limit);

} // namespace host
