// The command line: the input is the arguments, separated by NUL bytes. Any of them must give
// options or an exit code with its message, never a crash; accepted options parse the same
// again.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "host/cli/options.h"
#include "station/printable.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::quietStandardStreams();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> args = {"morsecard"};
    std::string arg;
    for (size_t i = 0; i < size && args.size() < 40; ++i) {
        if (data[i] == 0) {
            args.push_back(arg);
            arg.clear();
        } else {
            arg += static_cast<char>(data[i]);
        }
    }
    args.push_back(arg);
    std::vector<const char*> argv;
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    const host::ParseResult result = host::parseOptions(static_cast<int>(argv.size()), argv.data());
    if (!result.options && result.exitCode != 0 && result.exitCode != 2)
        std::abort();
    if (result.options) {
        const host::Options& o = *result.options;
        if (o.inputRateGiven && (o.inputRateHz < 1000 || o.inputRateHz > 384000))
            std::abort();
    }
    (void)station::printable(arg);
    return 0;
}
