#include "host/launcher.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/main_loop.h"
#include "host/input.h"
#include "host/key_script.h"
#include "host/options.h"
#include "host/transcript.h"
#include "pc/machine.h"

extern char** environ;

namespace host {

namespace {

// The machine's environment: the host's, with a BLASTER for the emulated card when the host has
// none (as the card's installer would have written), and none at all with --no-blaster.
std::vector<std::string> machineEnvironment(const Options& options)
{
    std::vector<std::string> entries;
    bool hasBlaster = false;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const bool isBlaster = std::strncmp(*e, "BLASTER=", 8) == 0;
        if (isBlaster && options.noBlaster)
            continue;
        hasBlaster = hasBlaster || isBlaster;
        entries.emplace_back(*e);
    }
    if (!hasBlaster && !options.noBlaster)
        entries.push_back("BLASTER=" + blasterValue(options.card));
    return entries;
}

class PortTrace {
public:
    explicit PortTrace(const std::string& path) : file_(std::fopen(path.c_str(), "w"))
    {
        if (file_ == nullptr)
            throw std::runtime_error("cannot write the port trace '" + path +
                                     "': " + std::strerror(errno));
    }
    ~PortTrace()
    {
        if (file_ != nullptr)
            std::fclose(file_);
    }
    PortTrace(const PortTrace&) = delete;
    PortTrace& operator=(const PortTrace&) = delete;

    void record(pc::PortAccess access, uint16_t port, uint8_t value)
    {
        std::fprintf(file_, "%c %04X %02X\n", access == pc::PortAccess::Read ? 'R' : 'W',
                     unsigned{port}, unsigned{value});
    }

private:
    std::FILE* file_;
};

void writeScreenDump(const std::string& path, const pc::Machine& machine)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(machine.memory.bytes.data() + pc::kVideoBase),
              pc::kVideoBytes);
    if (!out)
        throw std::runtime_error("cannot write the screen dump '" + path + "'");
}

int run(const Options& options)
{
    const std::vector<ScriptedKey> keys = parseKeyScript(options.keys);

    pc::MachineConfig config;
    config.card = options.card;
    config.farHeapBytes = options.farHeapBytes;
    config.environment = machineEnvironment(options);
    pc::Machine machine(config);

    Input input = openInput(options);
    machine.setSource(input.source.get());
    for (const ScriptedKey& key : keys)
        machine.scheduleKey(key.pass, key.code);

    std::unique_ptr<PortTrace> trace;
    if (!options.tracePorts.empty()) {
        trace = std::make_unique<PortTrace>(options.tracePorts);
        machine.ports.setTrace([&trace](pc::PortAccess access, uint16_t port, uint8_t value) {
            trace->record(access, port, value);
        });
    }

    Transcript transcript(machine, options.headless);
    const int code = machine.run(&morsecardMain);
    machine.ports.setTrace(nullptr);
    trace.reset();

    if (!transcript.empty())
        std::fputc('\n', stdout);
    std::fflush(stdout);
    if (!options.dumpScreen.empty())
        writeScreenDump(options.dumpScreen, machine);
    if (machine.unsentKeys() > 0)
        std::fprintf(stderr,
                     "morsecard: %zu scripted key(s) were never typed: the run ended at pass %u\n",
                     machine.unsentKeys(), machine.passes());
    return code;
}

} // namespace

int runLauncher(int argc, const char* const* argv)
{
    const ParseResult parsed = parseOptions(argc, argv);
    if (!parsed.options)
        return parsed.exitCode;
    try {
        return run(*parsed.options);
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "morsecard: %s\n", e.what());
        return 2;
    }
}

} // namespace host
