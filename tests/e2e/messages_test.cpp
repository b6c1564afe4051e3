// Messages that quote what the user wrote: as it was written, on one line.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "run_program.h"

namespace {

using e2e::morsecard;
using e2e::quote;
using e2e::runCommand;
using e2e::RunResult;
using e2e::ScratchDir;

TEST(Messages, QuoteTheValueAsWrittenOnOneLine)
{
    struct Case {
        const char* name;
        std::string env;
        std::string args;
        int exitCode;
        std::string out; // the start of standard output
        std::string err;
    };
    const Case cases[] = {
        // The IRQ is kept in 16 bits (99999999999 wraps to 59391); the message says what
        // BLASTER says.
        {"IRQ beyond 16 bits", "BLASTER=" + quote("A220 I99999999999 D1 T2"),
         "--headless --fast demo", 1,
         "BLASTER names IRQ 99999999999: set I to a line from 0 to 15.\n", ""},
        {"a key script with a newline", "-u BLASTER",
         "--headless --keys " + quote("1:a\nb") + " demo", 2, "",
         "morsecard: --keys: '1:a\\nb' is not PASS:KEY (KEY a character, 0xHHHH, ESC, Up, Down, "
         "Left, Right, ShiftUp, ShiftDown or Space)\n"},
        {"a file name with a newline", "-u BLASTER", "--headless " + quote("no\nsuch.wav"), 2, "",
         "morsecard: cannot open 'no\\nsuch.wav': System error : No such file or directory.\n"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        const RunResult r = runCommand(dir, morsecard() + " " + c.args, c.env);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name << ": " << r.err;
        EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
    }
}

} // namespace
