/*
 * Turns raw I/Q bytes into float pairs without keeping state between calls: a format's name gives
 * the enum value, which sets both the bytes per pair and the conversion, so a buffer must hold
 * frames times iqFrameBytes.
 */
#include "host/audio/iq_format.h"

#include <cmath>
#include <cstring>

namespace host {

std::optional<IqFormat> parseIqFormat(const std::string& text)
{
    if (text == "u8")
        return IqFormat::U8;
    if (text == "s8")
        return IqFormat::S8;
    if (text == "s16")
        return IqFormat::S16;
    if (text == "f32")
        return IqFormat::F32;
    return std::nullopt;
}

size_t iqFrameBytes(IqFormat format)
{
    switch (format) {
    case IqFormat::U8:
    case IqFormat::S8:
        return 2;
    case IqFormat::S16:
        return 4;
    case IqFormat::F32:
        return 8;
    }
    return 2;
}

void convertIq(IqFormat format, const uint8_t* bytes, size_t frames, radio::Iq* out, float limit)
{
    switch (format) {
    case IqFormat::U8:
        // The centre lies between two codes, so 0 gives -1, 255 gives +1, and no byte gives
        // exactly 0 (127 gives about -0.004).
        for (size_t n = 0; n < frames; ++n)
            out[n] = {(static_cast<float>(bytes[2 * n]) - 127.5f) * (1.0f / 127.5f),
                      (static_cast<float>(bytes[2 * n + 1]) - 127.5f) * (1.0f / 127.5f)};
        return;
    case IqFormat::S8:
        // -128 gives -1, but 127 only about 0.992.
        for (size_t n = 0; n < frames; ++n)
            out[n] = {static_cast<float>(static_cast<int8_t>(bytes[2 * n])) * (1.0f / 128.0f),
                      static_cast<float>(static_cast<int8_t>(bytes[2 * n + 1])) * (1.0f / 128.0f)};
        return;
    case IqFormat::S16:
        for (size_t n = 0; n < frames; ++n) {
            // Little-endian on any host.
            const uint8_t* b = bytes + 4 * n;
            // The cast to signed restores the sign: bytes 00 80 make 0x8000, -32768, hence -1.
            const auto i = static_cast<int16_t>(static_cast<uint16_t>(b[0] | (b[1] << 8)));
            const auto q = static_cast<int16_t>(static_cast<uint16_t>(b[2] | (b[3] << 8)));
            out[n] = {static_cast<float>(i) / 32768.0f, static_cast<float>(q) / 32768.0f};
        }
        return;
    case IqFormat::F32:
        for (size_t n = 0; n < frames; ++n) {
            float v[2];
            // Copied because bytes may not be aligned for float; the host's byte order applies.
            std::memcpy(v, bytes + 8 * n, sizeof v);
            // The negated range test also catches NaN, which fails every comparison.
            for (float& x : v)
                if (!(x >= -limit && x <= limit))
                    x = !std::isfinite(x) ? 0.0f : x > 0.0f ? limit : -limit;
            out[n] = {v[0], v[1]};
        }
        return;
    }
}

} // namespace host
