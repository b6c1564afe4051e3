/*
 * Converts frame headers and reports to bytes and back, keeping no state between calls. The typed
 * builders all pass through reportBytes, which puts a three-byte header before a copy of the
 * payload, and takeReport undoes that at the front of a byte buffer. u32At and u64At read a
 * payload without checking its size, so it must first be measured against leastPayload or the
 * number's own size.
 */
#include "skim/wire.h"

#include <cstring>

namespace skim::wire {

constexpr size_t kReportHeaderBytes = 3;

void putFrameHeader(uint8_t* out, FrameHeader header)
{
    out[0] = static_cast<uint8_t>(header.samples);
    out[1] = static_cast<uint8_t>(header.samples >> 8);
    out[2] = static_cast<uint8_t>(header.value);
    out[3] = static_cast<uint8_t>(header.value >> 8);
}

FrameHeader frameHeaderAt(const uint8_t* in)
{
    return {static_cast<uint16_t>(in[0] | (in[1] << 8)),
            static_cast<uint16_t>(in[2] | (in[3] << 8))};
}

std::vector<uint8_t> reportBytes(char type, const void* payload, size_t length)
{
    std::vector<uint8_t> message(kReportHeaderBytes + length);
    message[0] = static_cast<uint8_t>(type);
    message[1] = static_cast<uint8_t>(length);
    message[2] = static_cast<uint8_t>(length >> 8);
    // An empty report may come with a null payload, which memcpy must not be given even for zero
    // bytes.
    if (length > 0)
        std::memcpy(message.data() + kReportHeaderBytes, payload, length);
    return message;
}

bool takeReport(std::vector<uint8_t>& bytes, Report& report)
{
    if (bytes.size() < kReportHeaderBytes)
        return false;
    // Length bytes A0 0F give 0xA0 + 0x0F00 = 4000, so that message ends at offset 4003.
    const size_t length = bytes[1] | (size_t{bytes[2]} << 8);
    const auto end = static_cast<std::ptrdiff_t>(kReportHeaderBytes + length);
    // Returning before anything is changed keeps the partial message in place for a later call.
    if (bytes.size() < kReportHeaderBytes + length)
        return false;
    report.type = static_cast<char>(bytes[0]);
    report.payload.assign(bytes.begin() + kReportHeaderBytes, bytes.begin() + end);
    // The payload is already copied out; whatever follows moves to the front, where the next call
    // expects a header.
    bytes.erase(bytes.begin(), bytes.begin() + end);
    return true;
}

size_t leastPayload(char type)
{
    switch (type) {
    case kRate:
        return 4;
    case kGlyph:
        return 9;
    case kRows:
    case kKey:
    case kProgress:
        return 8;
    default:
        return 0;
    }
}

uint32_t u32At(const Report& report, size_t index)
{
    uint32_t value = 0;
    // Copying avoids any alignment demand on the payload; index 1 reads bytes 4 to 7.
    std::memcpy(&value, report.payload.data() + 4 * index, 4);
    return value;
}

uint64_t u64At(const Report& report)
{
    uint64_t value = 0;
    std::memcpy(&value, report.payload.data(), 8);
    return value;
}

std::vector<uint8_t> rateReport(uint32_t divisor)
{
    return reportBytes(kRate, &divisor, sizeof divisor);
}

std::vector<uint8_t> rowsReport(uint32_t row, uint32_t skip)
{
    const uint32_t payload[2] = {row, skip};
    return reportBytes(kRows, payload, sizeof payload);
}

std::vector<uint8_t> glyphReport(uint64_t micros, uint8_t glyph)
{
    // A plain array keeps the message at nine bytes, where a struct could add padding.
    uint8_t payload[9];
    std::memcpy(payload, &micros, 8);
    payload[8] = glyph;
    return reportBytes(kGlyph, payload, sizeof payload);
}

std::vector<uint8_t> keyReport(uint32_t pass, uint32_t key)
{
    const uint32_t payload[2] = {pass, key};
    return reportBytes(kKey, payload, sizeof payload);
}

std::vector<uint8_t> progressReport(uint64_t micros)
{
    return reportBytes(kProgress, &micros, sizeof micros);
}

std::vector<uint8_t> exitReport(int32_t code)
{
    return reportBytes(kExit, &code, sizeof code);
}

std::vector<uint8_t> statusReport(int32_t waitStatus)
{
    return reportBytes(kStatus, &waitStatus, sizeof waitStatus);
}

} // namespace skim::wire
