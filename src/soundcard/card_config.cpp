#include "soundcard/card_config.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "hw/hw.h"

BlasterConfig blasterConfig{0x220, 7, 1, 2};

namespace {

// The I token's digits as written, cut to the buffer (the value itself wraps to 16 bits).
char irqAsWritten[24] = "7";

void setIrqAsWritten(const char* text)
{
    std::snprintf(irqAsWritten, sizeof irqAsWritten, "%s", text);
}

// Tokens of the variable are separated by spaces and tabs.
bool isSeparator(char ch)
{
    return ch == ' ' || ch == '\t';
}

// The white space that a C number conversion skips.
bool isBlank(char ch)
{
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
}

int hexDigit(char ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}

// Skips leading white space and takes an optional sign; true when the sign was a minus.
bool takeSign(const char*& text)
{
    while (isBlank(*text))
        ++text;
    const bool negative = *text == '-';
    if (*text == '+' || *text == '-')
        ++text;
    return negative;
}

// A signed hexadecimal number with an optional 0x prefix after the sign. A magnitude beyond the
// signed 32-bit range gives 0x7FFFFFFF (positive) or -0x80000000 (negative). The result is the
// 32-bit two's complement pattern.
uint32_t readHex(const char* text)
{
    const bool negative = takeSign(text);
    // "0x" counts as a prefix only when a hex digit follows; otherwise the 0 is the number.
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && hexDigit(text[2]) >= 0)
        text += 2;
    const uint64_t limit = negative ? 0x80000000u : 0x7FFFFFFFu;
    uint64_t magnitude = 0;
    for (int digit = hexDigit(*text); digit >= 0; digit = hexDigit(*++text)) {
        magnitude = magnitude * 16 + static_cast<uint64_t>(digit);
        if (magnitude > limit)
            magnitude = limit; // stays clamped: later digits only make it larger
    }
    const auto value = static_cast<uint32_t>(magnitude);
    return negative ? 0u - value : value;
}

// A signed decimal number accumulated in 32 bits, wrapping modulo 2^32 on overflow.
uint32_t readDecimal(const char* text)
{
    const bool negative = takeSign(text);
    uint32_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        value = value * 10u + static_cast<uint32_t>(*text - '0');
    return negative ? 0u - value : value;
}

uint16_t low16(uint32_t value)
{
    return static_cast<uint16_t>(value & 0xFFFFu);
}

char foldUpper(char ch)
{
    return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
}

void applyToken(const char* token)
{
    const char* rest = token + 1;
    switch (foldUpper(token[0])) {
    case 'A':
        blasterConfig.basePort = low16(readHex(rest));
        break;
    case 'D':
        blasterConfig.dmaChannel = low16(readDecimal(rest));
        break;
    case 'I':
        blasterConfig.irq = low16(readDecimal(rest));
        setIrqAsWritten(rest);
        break;
    case 'T':
        blasterConfig.cardType = low16(readDecimal(rest));
        break;
    default:
        hw::standardOutput("Unknown BLASTER option %c\n", token[0]);
        break;
    }
}

} // namespace

int readBlasterConfig()
{
    blasterConfig.basePort = 0x220;
    blasterConfig.irq = 7;
    blasterConfig.dmaChannel = 1;
    setIrqAsWritten("7");
    const char* value = hw::getEnvironment("BLASTER");
    if (value == nullptr)
        return 1;
    // A private copy, cut into tokens in place; the environment itself stays as it was.
    std::string copy(value);
    size_t at = 0;
    while (at < copy.size()) {
        while (at < copy.size() && isSeparator(copy[at]))
            ++at;
        if (at == copy.size())
            break;
        size_t end = at;
        while (end < copy.size() && !isSeparator(copy[end]))
            ++end;
        if (end < copy.size())
            copy[end] = '\0';
        applyToken(copy.c_str() + at);
        at = end + 1;
    }
    return 0;
}

const char* blasterIrqAsWritten()
{
    return irqAsWritten;
}

int detectDsp()
{
    const uint16_t base = blasterConfig.basePort;
    hw::outPort(static_cast<uint16_t>(base + kDspReset), 1);
    // Four reads of the reset port are the whole length of the reset pulse.
    for (int i = 0; i < 4; ++i)
        (void)hw::inPort(static_cast<uint16_t>(base + kDspReset));
    hw::outPort(static_cast<uint16_t>(base + kDspReset), 0);
    for (int attempt = 0; attempt < 100; ++attempt) {
        if ((hw::inPort(static_cast<uint16_t>(base + kDspReadStatus)) & 0x80) == 0)
            continue;
        if (hw::inPort(static_cast<uint16_t>(base + kDspReadData)) == 0xAA)
            return 0;
    }
    return 1;
}

void resetCardConfig()
{
    blasterConfig = BlasterConfig{0x220, 7, 1, kMixerCardType};
    setIrqAsWritten("7");
}
