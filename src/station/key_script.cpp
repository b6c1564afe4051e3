#include "station/key_script.h"

#include <cctype>
#include <stdexcept>
#include <string_view>

#include "station/bios_keys.h"
#include "station/printable.h"

namespace station {

namespace {

struct NamedKey {
    std::string_view name;
    uint16_t code;
};

constexpr NamedKey kNamedKeys[] = {
    {"ESC", kBiosEscape},          {"Up", kBiosUp},       {"Down", kBiosDown},
    {"Left", kBiosLeft},           {"Right", kBiosRight}, {"ShiftUp", kBiosShiftUp},
    {"ShiftDown", kBiosShiftDown}, {"Space", kBiosSpace},
};

bool isHex(std::string_view s)
{
    for (const char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    return !s.empty();
}

uint16_t keyCode(std::string_view token, std::string_view entry)
{
    // Names in any case ("esc", "SHIFTUP"); a single character is itself ('a' is not 'A').
    const auto sameName = [](std::string_view a, std::string_view b) {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(a[i])) !=
                std::tolower(static_cast<unsigned char>(b[i])))
                return false;
        return true;
    };
    for (const NamedKey& key : kNamedKeys)
        if (token.size() > 1 && sameName(token, key.name))
            return key.code;
    if (token.size() == 6 && token.substr(0, 2) == "0x" && isHex(token.substr(2)))
        return static_cast<uint16_t>(std::stoul(std::string(token.substr(2)), nullptr, 16));
    if (token.size() == 1) {
        const uint16_t code = biosCodeForCharacter(static_cast<unsigned char>(token[0]));
        if (code != 0)
            return code;
    }
    throw std::invalid_argument("--keys: '" + printable(std::string(entry)) +
                                "' is not PASS:KEY (KEY a character, 0xHHHH, ESC, Up, Down, "
                                "Left, Right, ShiftUp, ShiftDown or Space)");
}

} // namespace

std::vector<ScriptedKey> parseKeyScript(const std::string& script)
{
    std::vector<ScriptedKey> keys;
    const std::string_view text = script;
    size_t at = 0;
    while (at < text.size()) {
        const size_t colon = text.find(':', at);
        const size_t entryEnd = text.find(',', colon == std::string_view::npos ? at : colon + 2);
        const std::string_view entry = text.substr(at, entryEnd - at);
        if (colon == std::string_view::npos || colon == at)
            throw std::invalid_argument("--keys: '" + printable(std::string(entry)) +
                                        "' has no PASS:");
        const std::string_view passText = text.substr(at, colon - at);
        uint32_t pass = 0;
        for (const char c : passText) {
            if (!std::isdigit(static_cast<unsigned char>(c)) || pass > 100000000)
                throw std::invalid_argument("--keys: pass '" + printable(std::string(passText)) +
                                            "' is not a number");
            pass = pass * 10 + static_cast<uint32_t>(c - '0');
        }
        if (pass == 0)
            throw std::invalid_argument("--keys: passes are counted from 1");
        // A KEY is at least one character, so "5:," types a comma.
        const size_t keyStart = colon + 1;
        const size_t keyEnd = entryEnd == std::string_view::npos ? text.size() : entryEnd;
        if (keyStart >= text.size())
            throw std::invalid_argument("--keys: '" + printable(std::string(entry)) +
                                        "' has no KEY");
        keys.push_back({pass, keyCode(text.substr(keyStart, keyEnd - keyStart), entry)});
        at = keyEnd == text.size() ? keyEnd : keyEnd + 1;
        if (keyEnd != text.size() && at == text.size())
            throw std::invalid_argument("--keys: the script ends with a ','");
    }
    return keys;
}

} // namespace station
