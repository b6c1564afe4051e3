#include "host/skim/skimmer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "host/audio/drop_count.h"
#include "host/audio/input_error.h"
#include "host/audio/wait_interrupt.h"
#include "host/quit_signals.h"
#include "host/screen_dump.h"
#include "host/skim/band_input.h"
#include "host/skim/channel_process.h"
#include "host/skim/skim_channel.h"
#include "host/skim/spot_server.h"
#include "host/skim/station_links.h"
#include "host/skim/worker_pool.h"
#include "host/terminal/terminal.h"
#include "radio/channelizer.h"
#include "skim/band_map.h"
#include "skim/channel_text.h"
#include "skim/country_prefixes.h"
#include "skim/line_format.h"
#include "skim/map_selection.h"
#include "skim/spot_json.h"
#include "skim/spots.h"
#include "skim/wire.h"
#include "station/bios_keys.h"
#include "station/cp437.h"
#include "station/receiver_feed.h"
#include "station/transcript.h"

namespace host {

namespace {

constexpr double kChunkSeconds = 0.2;
constexpr auto kFramePeriod = std::chrono::milliseconds(100);
constexpr size_t kFigureRecords = 300; // a minute of blocks
constexpr size_t kFrameHeader = skim::wire::kFrameHeaderBytes;
// The most card samples in one frame of the data pipe (about 0.1 s): the path makes them in one
// piece, in a working buffer of as many floats that it keeps, so a channel's first frames,
// which carry the seconds of lead, must not be long.
constexpr size_t kFrameSamples = 4096;
// Channels' paths are shared out among threads in lots of about this many.
constexpr size_t kChannelsPerWorker = 8;
// The most card samples a channel's PC may have waiting beyond its pipe before the next chunk.
constexpr double kLeadBoundSeconds = 1.0;
// The channels' squelch: the paths run this far behind the search, so that a carrier is known
// keyed when its first characters reach the path; it is heard while found keyed and key down
// within these holds. A path begins kPathLeadSeconds before the first key-down frame.
constexpr double kPathDelaySeconds = 1.0;
constexpr double kKeyedHoldSeconds = 1.0;
constexpr double kDownHoldSeconds = 1.5;
constexpr double kDownAheadSeconds = 0.1;
constexpr double kSquelchStepSeconds = 0.02;
constexpr double kPathLeadSeconds = 1.2;
constexpr double kSpotRepeatSeconds = 600.0;
constexpr double kSpotMovedHz = 50.0;
constexpr double kWeakNeighbourDb = 15.0;
constexpr double kStrongNeighbourDb = 6.0;
constexpr double kLevelNeighbourReach = 2.0;
// A channel's PC that the skimmer waits for (it has samples it does not take, or has not yet
// told its card's rate, or has not ended after its input did) and that shows no progress for
// this long is taken as hung: it is ended and its carrier served by a new channel. A PC takes
// a frame in milliseconds (under the sanitizers, 100 channels starting at once all answered
// well within it); MORSECARD_CHANNEL_DEADLINE (seconds) sets another for tests.
constexpr double kAnswerSeconds = 2.0;
// The exit status of a process ended by SIGPIPE, and of a run that lost a channel.
constexpr int kSignalExitBase = 128;
constexpr int kBrokenPipeExit = kSignalExitBase + SIGPIPE;
constexpr int kLostChannelExit = 3;

double secondsFromEnvironment(const char* name, double otherwise)
{
    const char* text = std::getenv(name);
    if (text == nullptr)
        return otherwise;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    return end != text && *end == '\0' && value > 0.0 && value < 1e6 ? value : otherwise;
}

// How a channel's process ended, from its wait status, for "channel ... ended: ...".
std::string endedHow(int status)
{
    if (WIFSIGNALED(status))
        return "killed by signal " + std::to_string(WTERMSIG(status)) + " (" +
               strsignal(WTERMSIG(status)) + ")";
    if (WIFEXITED(status))
        return "its process exited with code " + std::to_string(WEXITSTATUS(status));
    return "its process ended";
}

// The country list calls are checked against. Without the installed one, calls are judged by
// their shape alone, and a line says so; a list named that cannot be read is an error.
std::optional<skim::CountryPrefixes> countryList(const std::string& named)
{
    constexpr const char* kInstalled = "/usr/share/hamradio-files/cty.dat";
    const std::string path = named.empty() ? kInstalled : named;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (!named.empty())
            throw std::runtime_error("cannot read the country list " + path + ": " +
                                     std::strerror(errno));
        std::fprintf(stderr,
                     "morsecard: no country list at %s (install hamradio-files, or give "
                     "--country-list FILE): calls are judged by their shape alone\n",
                     kInstalled);
        return std::nullopt;
    }
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    try {
        return skim::CountryPrefixes::parse(text);
    } catch (const std::runtime_error&) {
        throw std::runtime_error("the country list " + path +
                                 " holds no country: give a "
                                 "cty.dat file");
    }
}

class Skimmer {
public:
    Skimmer(const Options& options, ChannelFactory& factory)
        : options_(options), factory_(factory), input_(options, interrupt_.fd()),
          rateHz_(input_.rateHz()), search_(rateHz_, options.iq),
          countries_(countryList(options.countryList)),
          callRules_(countries_ ? skim::CallRules(*countries_) : skim::CallRules())
    {
        ::signal(SIGPIPE, SIG_IGN);
        // Live input comes at its own pace; a recording is played at its own on the screen.
        realTime_ = !input_.live() && (options.pacing == Pacing::RealTime ||
                                       (!options.headless && options.pacing == Pacing::Default));
        if (!options.headless)
            terminal_ = std::make_unique<Terminal>("skimming");
        else {
            // Headless, a quit signal ends the input (a wait for live input at once), and the
            // run ends as at the end of the input, with its last lines.
            setQuitInterrupt(interrupt_.fd());
            catchQuitSignals();
        }
        if (options.telnetPort != 0) {
            server_ = std::make_unique<SpotServer>(
                options.telnetBind, options.telnetPort, options.spotter,
                secondsFromEnvironment("MORSECARD_LOGIN_DEADLINE", SpotServer::kLoginSeconds));
            std::fprintf(stderr, "morsecard: serving spots on %s port %u\n",
                         options.telnetBind.c_str(), unsigned{server_->port()});
        }
        rig_ = openRig(options);
        broker_ = openBroker(options);
    }

    int run()
    {
        const auto chunk = static_cast<size_t>(kChunkSeconds * rateHz_);
        std::vector<radio::Iq> block(chunk);
        const auto started = std::chrono::steady_clock::now();
        while (!quit_) {
            const size_t got = input_.read(block.data(), chunk);
            if (position_ == 0 && got > 0) {
                // The clock time of the first sample, as the block that ends now began.
                const std::chrono::duration<double> since =
                    std::chrono::system_clock::now().time_since_epoch();
                startUtc_ = since.count() - seconds(got);
            }
            if (got > 0)
                step(block.data(), got);
            if (options_.verbose && input_.dropped() != reportedDrops_) {
                reportedDrops_ = input_.dropped();
                std::fprintf(stderr, "morsecard: %7.1f s  %llu I/Q sample(s) dropped so far\n",
                             seconds(position_), static_cast<unsigned long long>(reportedDrops_));
            }
            if (got < chunk || headlessQuitSignal() != 0 || outputError_ != 0)
                break;
            if (terminal_ && terminal_->quitRequested())
                quit_ = true;
            if (realTime_) {
                const auto due = started + std::chrono::duration<double>(
                                               static_cast<double>(position_) / rateHz_);
                if (std::chrono::steady_clock::now() > due + std::chrono::milliseconds(500))
                    ++lateChunks_;
                waitUntil(std::chrono::time_point_cast<std::chrono::steady_clock::duration>(due));
            } else if (terminal_) {
                // The screen and the keys between blocks of live or fast input.
                waitUntil(std::chrono::steady_clock::now());
            }
        }
        inputEnded_ = true;
        // A reader that has gone, or an output that fails, ends the run at once: nothing more
        // can be written.
        if (outputError_ != 0)
            return endWithoutOutput();
        for (auto& [id, c] : channels_)
            endPath(*c);
        // On the screen the band map stays until ESC.
        while (live() > 0 || (terminal_ && !quit_)) {
            if (live() > 0)
                pump(terminal_ == nullptr);
            releaseGlyphs();
            reap();
            if (outputError_ != 0)
                return endWithoutOutput();
            if (terminal_)
                waitUntil(std::chrono::steady_clock::now() + kFramePeriod);
        }
        const int screenSignal =
            terminal_ && terminal_->quitRequested() ? terminal_->quitSignalNumber() : 0;
        if (terminal_)
            terminal_->restore();
        if (lateChunks_ > 0)
            std::fprintf(stderr, "morsecard: the skimmer fell behind the input %zu time(s)\n",
                         lateChunks_);
        if (input_.dropped() > 0)
            std::fprintf(stderr, "morsecard: %s\n", droppedLine(input_.dropped()).c_str());
        std::fprintf(stderr,
                     "morsecard: %u channel(s) in all, at most %zu at once; %.1f s of input\n",
                     openedChannels_, mostChannels_, seconds(position_));
        if (options_.dumpChannelHz && !dumpChosen_)
            std::fprintf(stderr,
                         "morsecard: no channel was found within %.0f Hz of %.1f Hz: "
                         "nothing was dumped\n",
                         radio::CarrierSearch::kClosestHz, *options_.dumpChannelHz);
        if (dumpChosen_) {
            // The keys the timing assist typed, as --keys takes them.
            std::FILE* keys = std::fopen((options_.dumpChannelFile + ".keys").c_str(), "w");
            if (keys == nullptr)
                throw std::runtime_error("cannot write '" + options_.dumpChannelFile + ".keys'");
            std::fprintf(keys, "%s\n", dumpKeys_.c_str());
            const bool failed = std::ferror(keys) != 0;
            if (std::fclose(keys) != 0 || failed)
                throw std::runtime_error("cannot write '" + options_.dumpChannelFile +
                                         ".keys': " + std::strerror(errno != 0 ? errno : EIO));
        }
        if (!options_.dumpScreen.empty() && !dumpedScreen_.empty()) {
            std::string error;
            if (!writeScreenDump(options_.dumpScreen, dumpedScreen_.data(), error))
                throw std::runtime_error(error);
        }
        flushOutput();
        if (outputError_ != 0)
            return endWithoutOutput();
        if (!input_.damage().empty()) {
            closing_ = input_.damage();
            return 2;
        }
        if (lostChannels_ > 0) {
            closing_ = std::to_string(lostChannels_) +
                       " channel(s) were lost and their carriers served again: their text "
                       "may lack a few seconds";
            return kLostChannelExit;
        }
        // A run that a signal ended exits as shells expect: 128 + the signal.
        const int signalled = headlessQuitSignal() != 0 ? headlessQuitSignal() : screenSignal;
        return signalled != 0 ? kSignalExitBase + signalled : 0;
    }

    // The line that says why the run ended as it did, after its figures; "" for none.
    const std::string& closing() const { return closing_; }

    void restoreTerminal()
    {
        if (terminal_)
            terminal_->restore();
    }

private:
    double seconds(uint64_t samples) const { return static_cast<double>(samples) / rateHz_; }

    // Standard output after a line: a reader that has gone (EPIPE) or a failing write ends the
    // run, and the channels with it.
    void flushOutput()
    {
        if (outputError_ != 0)
            return;
        errno = 0;
        if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)
            outputError_ = errno != 0 ? errno : EIO;
    }

    // The end of a run whose output cannot be written: the channels are dropped (their
    // processes killed as the skimmer goes), and a reader that has gone is not an error to
    // report but the exit status a shell expects of a process that wrote into a closed pipe.
    int endWithoutOutput()
    {
        if (terminal_)
            terminal_->restore();
        if (outputError_ == EPIPE)
            return kBrokenPipeExit;
        closing_ = std::string("cannot write standard output: ") + std::strerror(outputError_);
        return 2;
    }

    skim::InputClock clock() const { return {input_.live(), startUtc_}; }

    // The frequency lines and spots show, in hertz: RF with a dial (the one of the moment, or
    // the one when the input they come from came in), else the input's.
    double shownHz(double inputHz) const { return shownHz(inputHz, dial_.latest()); }
    double shownHz(double inputHz, const std::optional<skim::Dial>& dial) const
    {
        return dial ? skim::rfHz(*dial, inputHz, options_.iq) : inputHz;
    }

    bool retunedBetween(double earlier, double later) const
    {
        const std::optional<skim::Dial> before = dial_.at(static_cast<uint64_t>(earlier * rateHz_));
        const std::optional<skim::Dial> after = dial_.at(static_cast<uint64_t>(later * rateHz_));
        return before && after && (before->hz != after->hz || before->sideband != after->sideband);
    }

    void step(const radio::Iq* in, size_t count)
    {
        dial_.note(position_, rig_ ? rig_->dial() : givenDial(options_));
        history_.insert(history_.end(), in, in + count);
        search_.process(in, count);
        position_ += count;
        const auto keep = static_cast<size_t>(
            (radio::CarrierSearch::kLeadSeconds + kPathDelaySeconds + 1.0) * rateHz_);
        if (history_.size() > 2 * keep) {
            const size_t drop = history_.size() - keep;
            history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(drop));
            historyStart_ += drop;
        }

        const auto& found = search_.channels();
        std::vector<SkimChannel*> fed;
        for (const radio::ChannelInfo& info : found) {
            auto it = channels_.find(info.id);
            if (it == channels_.end()) {
                open(info); // its path takes the history, this block included
                continue;
            }
            SkimChannel& c = *it->second;
            c.snrDb = info.snrDb;
            c.hz = info.frequencyHz;
            fed.push_back(&c);
        }
        // The filter's width is bounded by the nearest other channel that is not far weaker
        // (one kWeakNeighbourDb under it barely reaches through a filter wide enough for the
        // channel's speed, where a filter narrowed for it smears a fast station's marks), and
        // by one no more than kStrongNeighbourDb stronger as if it were kLevelNeighbourReach
        // times as far: the path's bound (a third of the distance) is for a receiver beside a
        // strong station, and at 40 to 80 Hz it left a station of 30 WPM a filter of 15 to
        // 25 Hz, which read its dahs as dits. On six realistic bands, cluster members spotted
        // 167 of 294 with each bound, 212 so.
        for (size_t i = 0; i < found.size(); ++i) {
            double nearest = 0.0;
            for (size_t j = 0; j < found.size(); ++j) {
                const double above = found[j].snrDb - found[i].snrDb;
                const double d = std::abs(found[j].frequencyHz - found[i].frequencyHz) *
                                 (above > kStrongNeighbourDb ? 1.0 : kLevelNeighbourReach);
                if (j != i && above > -kWeakNeighbourDb && (nearest == 0.0 || d < nearest))
                    nearest = d;
            }
            radio::ChannelPath& path = channels_.at(found[i].id)->path;
            path.setNeighbourHz(nearest);
            // In the troughs of its fades, so that the filter is narrow enough for them too.
            path.setCarrierOverDensityHz(std::pow(10.0, found[i].troughSnrDb / 10.0) *
                                         radio::ChannelInfo::kSnrBandHz);
        }
        for (const radio::ChannelInfo& info : found)
            channels_.at(info.id)->info = info;
        // Each path is its own: they run on all the cores, kPathDelaySeconds behind the search.
        const uint64_t delay = samples(kPathDelaySeconds);
        const uint64_t target = position_ > delay ? position_ - delay : 0;
        forEach(fed, [&](SkimChannel& c) {
            if (std::abs(c.hz - c.path.toneHz()) > 0.5)
                c.path.setToneHz(c.hz);
            feed(c, target);
        });
        for (SkimChannel* c : fed)
            record(*c);
        for (const uint32_t id : search_.takeEnded()) {
            auto it = channels_.find(id);
            if (it != channels_.end())
                endPath(*it->second);
        }
        std::vector<SkimChannel*> all;
        for (auto& [id, c] : channels_)
            all.push_back(c.get());
        forEach(all, [&](SkimChannel& c) { produce(c); });
        mostChannels_ = std::max(mostChannels_, channels_.size());
        for (SkimChannel* c : all)
            if (c->dumpFailed)
                throw std::runtime_error("cannot write the channel dump '" +
                                         options_.dumpChannelFile + "': " + sf_strerror(c->dump));
        pump(false);
        releaseGlyphs();
        reap();
        endQuietLines();
    }

    template <typename F> void forEach(const std::vector<SkimChannel*>& list, F f)
    {
        std::atomic<size_t> next{0};
        const std::function<void()> work = [&] {
            for (size_t i = next++; i < list.size(); i = next++)
                f(*list[i]);
        };
        pool_.run(work, (list.size() + kChannelsPerWorker - 1) / kChannelsPerWorker);
    }

    void open(const radio::ChannelInfo& info)
    {
        auto c = std::make_unique<SkimChannel>(info.id, rateHz_, info.frequencyHz);
        c->hz = info.frequencyHz;
        c->snrDb = info.snrDb;
        c->startsAt = std::max<uint64_t>(info.startsAt, historyStart_);
        c->process = factory_.start();
        c->since = std::chrono::steady_clock::now();
        ::fcntl(c->process.dataFd, F_SETFL, O_NONBLOCK);
        ::fcntl(c->process.reportFd, F_SETFL, O_NONBLOCK);
        // The path begins a little before the first key-down frame the search has seen.
        if (!info.downAt.empty()) {
            const uint64_t lead = samples(kPathLeadSeconds);
            c->startsAt =
                std::max(c->startsAt, info.downAt.front() > lead ? info.downAt.front() - lead : 0);
        }
        c->pathAt = c->startsAt;
        c->info = info;
        order_.open(info.id, seconds(c->startsAt));
        ++openedChannels_;
        if (options_.dumpChannelHz && !dumpChosen_ &&
            std::abs(shownHz(info.frequencyHz) - *options_.dumpChannelHz) <
                radio::CarrierSearch::kClosestHz) {
            dumpChosen_ = true;
            dumpId_ = info.id;
        }
        channels_.emplace(info.id, std::move(c));
    }

    uint64_t samples(double s) const { return static_cast<uint64_t>(s * rateHz_); }

    // The path takes the input up to target in short pieces, each squelched unless the carrier
    // is heard around it: found keyed in the last moment or the next kPathDelaySeconds, and key
    // down within kDownHoldSeconds before or kDownAheadSeconds after.
    void feed(SkimChannel& c, uint64_t target)
    {
        const uint64_t piece = std::max<uint64_t>(1, samples(kSquelchStepSeconds));
        const radio::ChannelInfo::Window keyed{samples(kKeyedHoldSeconds),
                                               samples(kPathDelaySeconds)};
        const radio::ChannelInfo::Window down{samples(kDownHoldSeconds), samples(kDownAheadSeconds),
                                              2};
        // The squelch acts on what leaves the level control, which holds its look-ahead back.
        const uint64_t held = samples(radio::LevelControl::kLookAheadSeconds);
        while (c.pathAt < target) {
            const uint64_t n = std::min(piece, target - c.pathAt);
            const uint64_t leaving = c.pathAt + n / 2 > held ? c.pathAt + n / 2 - held : 0;
            const bool heard = c.info.heardAround(leaving, keyed, down);
            c.path.push(history_.data() + (c.pathAt - historyStart_), static_cast<size_t>(n),
                        !heard);
            c.pathAt += n;
        }
    }

    void endPath(SkimChannel& c)
    {
        if (c.pathEnded)
            return;
        c.pathEnded = true;
        feed(c, position_);
        record(c);
        c.path.end();
        produce(c);
    }

    void produce(SkimChannel& c)
    {
        if (c.cardRateHz <= 0.0)
            return;
        const size_t n = c.path.available();
        if (n == 0)
            return;
        if (c.outboundAt > 0 && c.outboundAt == c.outbound.size()) {
            c.outbound.clear();
            c.outboundAt = 0;
        }
        for (size_t left = n; left > 0;) {
            // The speed a frame carries is the path's as it had taken the input that the first
            // card sample of its stretch of kFrameSamples came from, and no frame crosses two
            // stretches: so the PC has the same speed at the same samples on every run, however
            // late it told its rate (the samples made before that go in one lot).
            const uint64_t stretch = c.produced / kFrameSamples * kFrameSamples;
            const size_t count = std::min<size_t>(left, stretch + kFrameSamples - c.produced);
            const auto wpm = static_cast<uint16_t>(std::clamp(
                figuresAt(c, c.startsAt + static_cast<uint64_t>(static_cast<double>(stretch) *
                                                                rateHz_ / c.cardRateHz))
                        .wpm *
                    10.0,
                0.0, 65535.0));
            const size_t at = c.outbound.size();
            c.outbound.resize(at + kFrameHeader + count);
            uint8_t* frame = c.outbound.data() + at;
            const size_t made = c.path.produce(frame + kFrameHeader, count);
            skim::wire::putFrameHeader(frame, {static_cast<uint16_t>(made), wpm});
            c.outbound.resize(at + kFrameHeader + made);
            c.produced += made;
            if (c.dump != nullptr &&
                sf_write_raw(c.dump, frame + kFrameHeader, static_cast<sf_count_t>(made)) !=
                    static_cast<sf_count_t>(made))
                c.dumpFailed = true;
            left -= count;
        }
    }

    // Writes what the PCs can take and reads what they report; with wait (or while a PC has
    // more than the bound waiting) sleeps in poll until there is progress.
    void pump(bool wait)
    {
        // The channels' deadlines count only while the skimmer runs: after a pause of its own
        // (input that stalled, Ctrl+Z with its channels, a machine that was suspended) they
        // start again.
        const auto entered = std::chrono::steady_clock::now();
        if (entered - pumped_ > answerDeadline_ / 2)
            restartDeadlines(entered);
        struct Left {
            Skimmer& s;
            ~Left() { s.pumped_ = std::chrono::steady_clock::now(); }
        } leaving{*this};
        for (;;) {
            std::vector<pollfd> fds;
            std::vector<SkimChannel*> owners;
            bool behind = false;
            const auto now = std::chrono::steady_clock::now();
            auto deadline = now + answerDeadline_;
            for (auto& [id, c] : channels_) {
                if (c->finished)
                    continue;
                if (!waitedFor(*c))
                    c->since = now;
                deadline = std::min(deadline, c->since + answerDeadline_);
                const auto bound = static_cast<size_t>(kLeadBoundSeconds * c->cardRateHz);
                behind = behind || c->pending() > bound;
                if (c->pending() > 0 && !c->dataClosed)
                    fds.push_back({c->process.dataFd, POLLOUT, 0});
                else
                    fds.push_back({-1, 0, 0});
                fds.push_back({c->process.reportFd, POLLIN, 0});
                owners.push_back(c.get());
            }
            if (owners.empty())
                return;
            // A wait lasts until the first channel waited for is due to be given up.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
            const int timeout =
                wait || behind ? static_cast<int>(std::clamp<long>(left.count(), 1, 60000)) : 0;
            const int ready = ::poll(fds.data(), fds.size(), timeout);
            const auto after = std::chrono::steady_clock::now();
            if (after - now > std::chrono::milliseconds(timeout) + answerDeadline_ / 2)
                restartDeadlines(after); // the skimmer itself was stopped in the wait
            if (ready < 0 && errno == EINTR)
                continue;
            for (size_t i = 0; i < owners.size(); ++i) {
                SkimChannel& c = *owners[i];
                bool progress = false;
                if (fds[2 * i].revents & (POLLOUT | POLLERR | POLLHUP))
                    progress = writeData(c);
                if (fds[2 * i + 1].revents & (POLLIN | POLLHUP | POLLERR))
                    progress = readReports(c) || progress;
                if (progress)
                    c.since = after;
                if (c.pathEnded && c.pending() == 0 && !c.dataClosed) {
                    ::close(c.process.dataFd);
                    c.dataClosed = true;
                }
                if (!c.finished && !c.hung && waitedFor(c) && after - c.since >= answerDeadline_)
                    giveUp(c);
            }
            if (headlessQuitSignal() != 0 && headlessQuitSignal() != lastSignal_) {
                // A signal while the run waits for its channels: they are given their end.
                lastSignal_ = headlessQuitSignal();
                return;
            }
            if (ready <= 0 && !behind)
                return;
            if (wait)
                return;
        }
    }

    void restartDeadlines(std::chrono::steady_clock::time_point at)
    {
        for (auto& [id, c] : channels_)
            c->since = at;
    }

    // The skimmer waits for the channel's PC: it has samples it has not taken, it has not yet
    // told its card's rate, or its input has ended and it has not.
    static bool waitedFor(const SkimChannel& c)
    {
        return !c.finished && (c.pending() > 0 || c.cardRateHz <= 0.0 || c.dataClosed);
    }

    // A PC that does not answer (stopped, or stuck) is killed; its end is reported and its
    // carrier served again when its pipe closes (reap).
    void giveUp(SkimChannel& c)
    {
        c.hung = true;
        ::kill(c.process.pid, SIGKILL);
    }

    // Returns whether the PC took any.
    bool writeData(SkimChannel& c)
    {
        bool took = false;
        while (c.pending() > 0) {
            const ssize_t n =
                ::write(c.process.dataFd, c.outbound.data() + c.outboundAt, c.pending());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN)
                return took;
            if (n <= 0) { // the PC has gone
                c.outboundAt = c.outbound.size();
                return took;
            }
            c.outboundAt += static_cast<size_t>(n);
            took = true;
        }
        return took;
    }

    // Returns whether anything came.
    bool readReports(SkimChannel& c)
    {
        bool came = false;
        uint8_t buffer[65536];
        for (;;) {
            const ssize_t n = ::read(c.process.reportFd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                break;
            came = true;
            if (n == 0) {
                c.finished = true;
                order_.finish(c.id);
                break;
            }
            c.inbound.insert(c.inbound.end(), buffer, buffer + n);
        }
        skim::wire::Report report;
        while (skim::wire::takeReport(c.inbound, report))
            handle(c, report);
        return came;
    }

    void handle(SkimChannel& c, const skim::wire::Report& r)
    {
        namespace wire = skim::wire;
        if (r.payload.size() < wire::leastPayload(r.type))
            return;
        switch (r.type) {
        case wire::kRate: {
            const uint32_t divisor = wire::u32At(r, 0);
            c.cardRateHz = 1000000.0 / std::max<uint32_t>(divisor, 1);
            if (c.id == dumpId_ && dumpChosen_ && c.dump == nullptr)
                openDump(c, divisor);
            break;
        }
        case wire::kRows:
            c.rows.signalRow = wire::u32At(r, 0);
            c.rows.skip = wire::u32At(r, 1);
            c.rowsKnown = true;
            break;
        case wire::kGlyph:
            order_.add(c.id, seconds(c.startsAt) + static_cast<double>(wire::u64At(r)) / 1e6,
                       r.payload[8]);
            return;
        case wire::kProgress:
            order_.reached(c.id, seconds(c.startsAt) + static_cast<double>(wire::u64At(r)) / 1e6);
            return;
        case wire::kKey:
            if (c.id == dumpId_ && dumpChosen_) {
                char key[32];
                std::snprintf(key, sizeof key, "%s%u:0x%04X", dumpKeys_.empty() ? "" : ",",
                              wire::u32At(r, 0), wire::u32At(r, 1));
                dumpKeys_ += key;
            }
            return;
        case wire::kView:
            c.screen = r.payload;
            return;
        case wire::kExit:
            c.exited = true;
            if (r.payload.size() >= 4)
                c.exitCode = static_cast<int32_t>(wire::u32At(r, 0));
            return;
        case wire::kStatus:
            c.statusKnown = true;
            if (r.payload.size() >= 4)
                c.waitStatus = static_cast<int32_t>(wire::u32At(r, 0));
            return;
        case wire::kScreen:
            c.screen = r.payload;
            if (c.id == dumpId_)
                dumpedScreen_ = r.payload;
            return;
        default:
            return;
        }
        if (c.cardRateHz > 0.0 && c.rowsKnown) {
            c.path.setTargetHz(station::rowCentreHz(c.rows, c.cardRateHz));
            c.path.setCardRateHz(c.cardRateHz);
            produce(c);
        }
    }

    void openDump(SkimChannel& c, uint32_t divisor)
    {
        SF_INFO info{};
        info.samplerate = static_cast<int>(1000000u / std::max<uint32_t>(divisor, 1));
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_U8;
        c.dump = sf_open(options_.dumpChannelFile.c_str(), SFM_WRITE, &info);
        if (c.dump == nullptr)
            throw std::runtime_error("cannot write the channel dump '" + options_.dumpChannelFile +
                                     "': " + sf_strerror(nullptr));
    }

    void record(SkimChannel& c)
    {
        c.figures.push_back({c.pathAt, c.hz, c.snrDb, c.path.wpm()});
        if (c.figures.size() > kFigureRecords)
            c.figures.pop_front();
    }

    // The characters the channels have reported, in the input's order as far as all of them
    // have reported (see StreamOrder): a channel yet to come begins at least kLeadSeconds
    // before the input's end so far.
    void releaseGlyphs()
    {
        const double coming = inputEnded_ ? std::numeric_limits<double>::infinity()
                                          : seconds(position_) - radio::CarrierSearch::kLeadSeconds;
        for (const skim::StreamOrder::Glyph& g : order_.take(coming)) {
            const auto it = channels_.find(g.channel);
            if (it != channels_.end())
                glyph(*it->second, g.at, g.glyph);
        }
    }

    // The figures of when the path took the input up to a sample (the first record at or past
    // it): the same on every run, however far behind the PC is.
    ChannelFigures figuresAt(const SkimChannel& c, uint64_t position) const
    {
        const auto it =
            std::lower_bound(c.figures.begin(), c.figures.end(), position,
                             [](const ChannelFigures& f, uint64_t p) { return f.at < p; });
        if (it != c.figures.end())
            return *it;
        if (!c.figures.empty())
            return c.figures.back();
        return ChannelFigures{position, c.hz, c.snrDb, c.path.wpm()};
    }

    void glyph(SkimChannel& c, double at, uint8_t g)
    {
        // A rig retuned since the channel's last character puts another station on its offset:
        // what it heard before was another's, and its calls are not this one's.
        if (c.text.heardAny() && retunedBetween(c.text.lastGlyph(), at)) {
            endLine(c);
            c.text.forgetStation();
            calls_.erase(c.id);
        }
        // A line ends with its own last character's figures, whether this character or the
        // others' progress (endQuietLines) ends it.
        if (c.text.pauseEndsLine(at))
            endLine(c);
        // The figures of when the path took the input this character came from.
        if (!c.figures.empty())
            c.heard = figuresAt(c, static_cast<uint64_t>(at * rateHz_));
        if (c.text.add(at, g))
            lookForCall(c, at);
    }

    void lookForCall(SkimChannel& c, double at)
    {
        // One channel, one station: its calls are weighed against each other.
        const std::optional<skim::HeardCall> heard =
            calls_.try_emplace(c.id, callRules_).first->second.heard(c.text.recent());
        if (!heard)
            return;
        c.text.setCall(heard->call);
        const std::optional<skim::Dial> dial = dial_.at(c.heard.at);
        const double hz = shownHz(c.heard.hz, dial);
        if (!spotted_.due(heard->call, hz, at, c.id))
            return;
        const skim::HourMinute time = skim::spotTime(clock(), at);
        const skim::Spot spot{options_.spotter,
                              hz / 1000.0,
                              heard->call,
                              static_cast<int>(std::lround(c.heard.snrDb)),
                              static_cast<int>(std::lround(c.heard.wpm)),
                              heard->type,
                              time.hour,
                              time.minute};
        if (server_)
            server_->send(skim::spotLine(spot));
        if (broker_)
            broker_->publish(
                skim::spotJson(spot, skim::jsonTime(clock(), at), hz, dial.has_value()));
        if (!options_.spots)
            return;
        if (options_.json)
            std::fputs(skim::jsonSpotLine(skim::jsonTime(clock(), at), hz, heard->call, heard->type,
                                          c.heard.snrDb, std::lround(c.heard.wpm))
                           .c_str(),
                       stdout);
        else
            std::printf("%s\n", skim::spotLine(spot).c_str());
        flushOutput();
    }

    void endLine(SkimChannel& c)
    {
        const skim::ChannelText::Line line = c.text.takeLine();
        if (line.text.empty() || !options_.headless)
            return;
        // The figures at the line's last character.
        const std::optional<skim::Dial> dial = dial_.at(c.heard.at);
        const skim::LineFigures figures{shownHz(c.heard.hz, dial), dial.has_value(),
                                        std::lround(c.heard.wpm), c.heard.snrDb};
        const std::string written =
            options_.json
                ? skim::jsonLine(skim::jsonTime(clock(), line.start), figures, line.text,
                                 c.text.call())
                : skim::textLine(options_.timestamps ? skim::lineStamp(clock(), line.start) : "",
                                 figures, line.text);
        std::fputs(written.c_str(), stdout);
        flushOutput();
    }

    // A line ends once every character that could continue it has been taken.
    void endQuietLines()
    {
        const double now = order_.watermark();
        for (auto& [id, c] : channels_)
            if (c->text.pauseEndsLine(now))
                endLine(*c);
    }

    void reap()
    {
        for (auto it = channels_.begin(); it != channels_.end();) {
            SkimChannel& c = *it->second;
            // A channel whose characters still wait for the others' is reaped after them.
            if (!c.finished || c.reaped || order_.holds(c.id)) {
                ++it;
                continue;
            }
            endLine(c);
            if (!c.dataClosed)
                ::close(c.process.dataFd);
            c.dataClosed = true;
            ::close(c.process.reportFd);
            if (c.dump != nullptr)
                sf_close(c.dump);
            c.dump = nullptr;
            c.reaped = true;
            // A PC that did not end as a run ends (killed, crashed, hung, or its program
            // failed) is named; its carrier, still in the search, comes back as a new channel.
            // A channel's program that fails as it starts (no room for its buffers) would fail
            // again on every new channel: that ends the run.
            if (c.exited && c.exitCode != 0 && !c.hung)
                throw ChannelStartError("the program of channel " + frequencyText(c.hz) +
                                        " failed (exit code " + std::to_string(c.exitCode) +
                                        "): see its message above");
            const bool lost = c.hung || !c.exited || (c.statusKnown && c.waitStatus != 0);
            if (lost) {
                ++lostChannels_;
                const std::string how =
                    c.hung ? "it stopped answering for " +
                                 std::to_string(static_cast<int>(std::lround(
                                     std::chrono::duration<double>(answerDeadline_).count()))) +
                                 " s and was ended"
                    : c.statusKnown && c.waitStatus != 0 ? endedHow(c.waitStatus)
                    : c.exited ? "its program exited with code " + std::to_string(c.exitCode)
                               : "its process ended without its last report";
                std::fprintf(stderr, "morsecard: channel %s ended: %s\n",
                             frequencyText(c.hz).c_str(), how.c_str());
                if (!c.pathEnded) {
                    calls_.erase(c.id);
                    it = channels_.erase(it);
                    continue;
                }
            }
            // On the screen an ended channel stays on the band map.
            if (terminal_) {
                ++it;
            } else {
                calls_.erase(c.id);
                it = channels_.erase(it);
            }
        }
    }

    size_t live() const
    {
        size_t n = 0;
        for (const auto& [id, c] : channels_)
            n += c->reaped ? 0u : 1u;
        return n;
    }

    // Real time: until the input is due, the screen is drawn and the keys are read.
    void waitUntil(std::chrono::steady_clock::time_point due)
    {
        if (!terminal_) {
            std::this_thread::sleep_until(due);
            return;
        }
        for (;;) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= nextFrame_) {
                draw();
                nextFrame_ = now + kFramePeriod;
            }
            if (now >= due || quit_)
                return;
            const auto until = std::min(due, nextFrame_);
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
            pollfd fd{terminal_->inputFd(), POLLIN, 0};
            ::poll(&fd, 1, static_cast<int>(std::max<long>(ms, 1)));
            for (const uint16_t key : terminal_->readKeys())
                press(key);
            if (terminal_->quitRequested())
                quit_ = true;
        }
    }

    std::vector<SkimChannel*> mapOrder()
    {
        std::vector<SkimChannel*> order;
        for (auto& [id, c] : channels_)
            order.push_back(c.get());
        std::sort(order.begin(), order.end(), [this](const SkimChannel* a, const SkimChannel* b) {
            return shownHz(a->hz) < shownHz(b->hz);
        });
        return order;
    }

    void press(uint16_t key)
    {
        std::vector<skim::MapSelection::Row> rows;
        for (const SkimChannel* c : mapOrder())
            rows.push_back({c->id, c->reaped});
        const skim::MapSelection::Press p = selection_.press(key, rows);
        if (p.quit)
            quit_ = true;
        if (p.toChannel)
            control(*channels_.at(p.channel), p.value);
    }

    // A frame of no samples: a key for the channel's program, or the screen opened or closed.
    void control(SkimChannel& c, uint16_t value)
    {
        if (c.dataClosed || c.pathEnded)
            return;
        uint8_t frame[kFrameHeader];
        skim::wire::putFrameHeader(frame, {0, value});
        c.outbound.insert(c.outbound.end(), frame, frame + kFrameHeader);
    }

    void draw()
    {
        auto it = channels_.find(selection_.viewing());
        if (it != channels_.end() && it->second->screen.size() == pc::kVideoBytes) {
            const SkimChannel& c = *it->second;
            char line[160];
            std::snprintf(line, sizeof line, "channel %s%s   Tab: back to the band map%s",
                          frequencyText(c.hz).c_str(), c.reaped ? " (ended)" : "",
                          input_.dropped() > 0
                              ? ("   dropped " + std::to_string(input_.dropped())).c_str()
                              : "");
            terminal_->setHostLine(line);
            terminal_->draw(c.screen.data());
            return;
        }
        const std::vector<SkimChannel*> order = mapOrder();
        const size_t selected = selection_.selected(order.size());
        std::vector<skim::MapRow> rows;
        for (const SkimChannel* c : order)
            rows.push_back({shownHz(c->hz), dial_.latest().has_value(), c->path.wpm(), c->snrDb,
                            c->text.call(), c->text.glyphs(), c->reaped});
        // Laid out for the terminal as it is now, resized or not.
        const Terminal::Size size = terminal_->size();
        const skim::MapCells map =
            skim::drawBandMap(rows, selected, {live(), inputEnded_}, size.rows, size.columns);
        terminal_->drawCells(map.cells, map.rows, map.columns);
    }

    std::string frequencyText(double inputHz) const
    {
        return skim::frequencyLabel(shownHz(inputHz), dial_.latest().has_value());
    }

    const Options& options_;
    ChannelFactory& factory_;
    std::unique_ptr<Terminal> terminal_;
    bool realTime_;
    bool quit_ = false;
    bool inputEnded_ = false;
    uint64_t reportedDrops_ = 0; // the dropped samples --verbose has told of
    skim::MapSelection selection_;
    std::chrono::steady_clock::time_point nextFrame_{};
    std::unique_ptr<SpotServer> server_;
    std::unique_ptr<RigClient> rig_;
    std::unique_ptr<MqttPublisher> broker_;
    skim::DialTrack dial_;
    WorkerPool pool_;
    WaitInterrupt interrupt_; // ends a wait for live input
    BandInput input_;
    double startUtc_ = 0.0; // the clock time of the input's first sample, seconds since the epoch
    double rateHz_;
    radio::CarrierSearch search_;
    std::vector<radio::Iq> history_;
    uint64_t historyStart_ = 0;
    uint64_t position_ = 0;
    std::map<uint32_t, std::unique_ptr<SkimChannel>> channels_;
    std::optional<skim::CountryPrefixes> countries_;
    skim::CallRules callRules_; // over countries_
    std::map<uint32_t, skim::ChannelCalls> calls_;
    skim::StreamOrder order_;
    skim::SpotMemory spotted_{kSpotRepeatSeconds, kSpotMovedHz};
    bool dumpChosen_ = false;
    uint32_t dumpId_ = 0;
    std::vector<uint8_t> dumpedScreen_;
    std::string dumpKeys_; // the dumped channel's keys, as a key script
    size_t lateChunks_ = 0;
    unsigned openedChannels_ = 0;
    unsigned lostChannels_ = 0;
    int outputError_ = 0; // errno of standard output's failure
    int lastSignal_ = 0;
    std::chrono::steady_clock::time_point pumped_{}; // when pump() last returned
    std::string closing_;
    std::chrono::steady_clock::duration answerDeadline_ =
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(
                secondsFromEnvironment("MORSECARD_CHANNEL_DEADLINE", kAnswerSeconds)));
    size_t mostChannels_ = 0;
};

} // namespace

namespace {

// Fails with a one-line message when path cannot be written, before any audio is read; the
// file is made, empty, if it was not there.
void checkWritable(const std::string& path, const char* what)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        throw std::runtime_error(std::string("cannot write ") + what + " '" + path +
                                 "': it is a folder");
    std::FILE* f = std::fopen(path.c_str(), "a");
    if (f == nullptr)
        throw std::runtime_error(std::string("cannot write ") + what + " '" + path +
                                 "': " + std::strerror(errno));
    std::fclose(f);
}

// The fewest processes a skimmer needs beyond those the user already runs: itself, the
// factory and a channel; under a lower limit (ulimit -u) it is refused before the run.
constexpr rlim_t kFewestProcesses = 8;

void checkLimits()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NPROC, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur < kFewestProcesses)
        throw ChannelStartError("the limit on processes (ulimit -u " +
                                std::to_string(limit.rlim_cur) +
                                ") is too low for the skimmer, which runs a process per "
                                "channel: raise it to a few hundred");
}

// Standard output that is closed (>&-) would be the next file opened: it is held by /dev/null
// opened for reading, so that the first line fails to be written and says so.
void holdStandardOutput()
{
    if (::fcntl(1, F_GETFD) >= 0 || errno != EBADF)
        return;
    const int fd = ::open("/dev/null", O_RDONLY);
    if (fd >= 0 && fd != 1) {
        ::dup2(fd, 1);
        ::close(fd);
    }
}

// The exit code of a run that an error ended: 1 when the skimmer itself could not start (its
// processes, threads or memory), 2 for input and output.
int exitCodeOf(const std::exception& e)
{
    if (dynamic_cast<const ChannelStartError*>(&e) != nullptr ||
        dynamic_cast<const std::bad_alloc*>(&e) != nullptr ||
        dynamic_cast<const std::system_error*>(&e) != nullptr)
        return 1;
    return 2;
}

std::string messageOf(const std::exception& e)
{
    if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr)
        return "not enough memory for the skimmer (std::bad_alloc): raise the limit "
               "(ulimit -v) or skim a narrower band";
    if (const auto* error = dynamic_cast<const std::system_error*>(&e))
        return std::string("the skimmer could not start a thread or take a resource: ") +
               error->what() + " (raise ulimit -u or ulimit -v)";
    return e.what();
}

} // namespace

int runSkimmer(const Options& options)
{
    if (!options.headless && !Terminal::isTerminal())
        throw std::runtime_error("standard output is not a terminal: run morsecard in a "
                                 "terminal, or use --headless");
    // The output files first: a path that cannot be written is found before any audio is read.
    if (!options.dumpChannelFile.empty()) {
        checkWritable(options.dumpChannelFile, "the channel dump");
        checkWritable(options.dumpChannelFile + ".keys", "the channel dump's keys");
    }
    if (!options.dumpScreen.empty())
        checkWritable(options.dumpScreen, "the screen dump");
    holdStandardOutput();
    int code = 0;
    std::string closing;
    try {
        checkLimits();
        // First, while this process is small and has no threads. The channels' processes
        // ignore the quit signals: they end when the skimmer closes their pipes, after it has
        // read their last characters.
        std::unique_ptr<ChannelFactory> factory;
        {
            const QuitSignalsIgnored ignored;
            factory = std::make_unique<ChannelFactory>(options);
        }
        std::unique_ptr<Skimmer> skimmer;
        try {
            skimmer = std::make_unique<Skimmer>(options, *factory);
            code = skimmer->run();
            closing = skimmer->closing();
        } catch (const std::exception& e) {
            if (skimmer)
                skimmer->restoreTerminal();
            // The message first; then the channels' processes are killed as the skimmer goes,
            // and the factory, which reaps them, ends.
            std::fflush(stdout);
            std::fprintf(stderr, "morsecard: %s\n", messageOf(e).c_str());
            skimmer.reset();
            factory.reset();
            return exitCodeOf(e);
        }
        skimmer.reset();
        factory.reset();
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "morsecard: %s\n", messageOf(e).c_str());
        return exitCodeOf(e);
    }
    rusage self{}, children{};
    ::getrusage(RUSAGE_SELF, &self);
    ::getrusage(RUSAGE_CHILDREN, &children);
    const auto cpu = [](const rusage& u) {
        return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
               static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    std::fprintf(stderr, "morsecard: CPU %.2f s in the channelizer, %.2f s in the channels' PCs\n",
                 cpu(self), cpu(children));
    if (!closing.empty())
        std::fprintf(stderr, "morsecard: %s\n", closing.c_str());
    return code;
}

} // namespace host
