#include "station/whole_number.h"

#include <cmath>
#include <cstdint>

namespace station {

std::string wholeNumber(double value, bool plusSign)
{
    // The text from the end of the buffer backwards: a sign and at most 309 digits.
    char text[320];
    char* const end = text + sizeof text;
    char* first = end;
    const auto put = [&first](const char* backwards) {
        while (*backwards != '\0')
            *--first = *backwards++;
    };
    // The default rounding, to nearest and halves to even, as printf rounds the exact value.
    const double whole = std::fabs(std::nearbyint(value));
    if (std::isnan(value)) {
        put("nan");
    } else if (std::isinf(value)) {
        put("fni");
    } else if (whole < 18446744073709551616.0) {
        auto n = static_cast<uint64_t>(whole);
        do {
            *--first = static_cast<char>('0' + n % 10);
            n /= 10;
        } while (n != 0);
    } else {
        // 2^64 and above: the 53-bit significand doubled as often as the exponent says, in
        // limbs of nine decimal digits, the lowest first (at most 35 of them).
        constexpr uint32_t kLimb = 1000000000;
        int exponent = 0;
        auto significand = static_cast<uint64_t>(std::ldexp(std::frexp(whole, &exponent), 53));
        uint32_t limbs[36];
        int count = 0;
        for (; significand != 0; significand /= kLimb)
            limbs[count++] = static_cast<uint32_t>(significand % kLimb);
        for (int i = 53; i < exponent; ++i) {
            uint32_t carry = 0;
            for (int l = 0; l < count; ++l) {
                const uint32_t doubled = limbs[l] * 2 + carry;
                carry = doubled >= kLimb ? 1 : 0;
                limbs[l] = doubled - carry * kLimb;
            }
            if (carry != 0)
                limbs[count++] = carry;
        }
        for (int l = 0; l < count; ++l)
            for (int d = 0; d < 9 && (limbs[l] != 0 || l + 1 < count); ++d) {
                *--first = static_cast<char>('0' + limbs[l] % 10);
                limbs[l] /= 10;
            }
    }
    if (std::signbit(value))
        *--first = '-';
    else if (plusSign)
        *--first = '+';
    return std::string(first, end);
}

} // namespace station
