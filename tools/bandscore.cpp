// bandscore: scores the skimmer's JSON output (--skim --headless --json --spots) against a
// band's truth file from bandgen: the character error rate per station, the stations spotted
// (and whether within their first two CQs), busted calls, and the frequency error of the spots
// and of the lines (the channel's frequency when it read the line's last character).
//
//   bandscore band.txt skim.json [band2.txt skim2.json ...] [--window 50] [--spot-window 20]
//             [--dial KHZ] [--lsb]
//   bandscore band.txt --single CALL decoded.txt     (a single-channel run's text)
//
// Several bands (each truth file followed by its run's output) are pooled into one table of
// recall by kind of station (those calling CQ or TEST, by SNR in 500 Hz, alone or in a cluster,
// fading, with a prefix or a mark), and of the spots' faults: busted (no such call on the air
// within --spot-window of the spot, so a neighbour's call on another's channel and a spot off
// its station's frequency are busted too), spots of stations that never called CQ or TEST, the
// same station spotted again within 10 minutes, and the frequency error's 95th percentile.
// A station is spotted by its first right spot.
//
// The last line is a summary for scripts:
//   summary stations=N spotted=N spotted2=N spots=N busted=N freq_err_max=HZ cer=PERCENT
//           line_err_max=HZ [faded=N faded_spotted=N steady=N steady_spotted=N]
//           noncq=N duplicates=N freq_err_p95=HZ strong=S/N calling=S/N weak=S/N
//           singles=S/N clustered=S/N fading=S/N away=S/N by_two=S/N
// (faded and steady for a band made with --fast-fade-share; the last eight are the table's
// rows, spotted of counted)

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "corpus/scoring.h"

namespace {

struct Transmission {
    double start, end;
    std::string text;
};

struct Station {
    std::string call;
    double hz, wpm, snrDb, drift;
    std::vector<Transmission> sent;
    double fastFadeDb = -1.0; // bandgen --fast-fade-share: its depth, 0 steady; -1: not told
    double handSigma = 0.0;   // bandgen --hand-share: the spread of its hand, 0 machine-sent
    double at(double t) const { return hz + drift * t; }
};

struct Line {
    double time = 0.0;
    double hz = 0.0;
    std::string text;
    std::string spot;
};

std::vector<Station> readTruth(const std::string& path)
{
    std::vector<Station> band;
    std::ifstream in(path);
    std::map<std::string, size_t> index;
    for (std::string line; std::getline(in, line);) {
        std::istringstream f(line);
        std::string kind, call;
        std::getline(f, kind, '\t');
        std::getline(f, call, '\t');
        std::string field;
        std::vector<std::string> rest;
        while (std::getline(f, field, '\t'))
            rest.push_back(field);
        if (kind == "S" && rest.size() >= 4) {
            index[call] = band.size();
            band.push_back({call,
                            std::stod(rest[0]),
                            std::stod(rest[1]),
                            std::stod(rest[2]),
                            std::stod(rest[3]),
                            {}});
            if (rest.size() >= 5)
                band.back().fastFadeDb = std::stod(rest[4]);
            if (rest.size() >= 6)
                band.back().handSigma = std::stod(rest[5]);
        } else if (kind == "T" && rest.size() >= 3 && index.count(call) > 0) {
            band[index[call]].sent.push_back({std::stod(rest[0]), std::stod(rest[1]), rest[2]});
        }
    }
    return band;
}

// The value after "key": in one of the skimmer's JSON lines (a number or a string).
bool field(const std::string& line, const std::string& key, std::string& value)
{
    const size_t at = line.find("\"" + key + "\": ");
    if (at == std::string::npos)
        return false;
    size_t p = at + key.size() + 4;
    value.clear();
    if (line[p] == '"') {
        for (++p; p < line.size() && line[p] != '"'; ++p) {
            if (line[p] == '\\' && p + 1 < line.size())
                ++p;
            value += line[p];
        }
        return true;
    }
    while (p < line.size() && line[p] != ',' && line[p] != '}')
        value += line[p++];
    return true;
}

std::vector<Line> readOutput(const std::string& path)
{
    std::vector<Line> lines;
    std::ifstream in(path);
    for (std::string text; std::getline(in, text);) {
        Line l;
        std::string v;
        if (!field(text, "time", v))
            continue;
        l.time = std::stod(v);
        if (field(text, "freq_hz", v))
            l.hz = std::stod(v);
        if (field(text, "text", v))
            l.text = v;
        if (field(text, "spot", v))
            l.spot = v;
        lines.push_back(l);
    }
    std::sort(lines.begin(), lines.end(),
              [](const Line& a, const Line& b) { return a.time < b.time; });
    return lines;
}

corpus::Tally cer(const Station& s, const std::string& decoded)
{
    std::string sent;
    for (const Transmission& t : s.sent)
        sent += t.text + " ";
    const std::u32string reference = corpus::normalised(sent);
    corpus::Tally tally;
    tally.characters = reference.size();
    tally.errors = corpus::alignedEdits(reference, 0, corpus::normalised(decoded), false);
    return tally;
}

} // namespace

// The recall of one kind of station: those spotted of those counted.
struct Recall {
    size_t stations = 0, spotted = 0;
    void add(bool hit)
    {
        ++stations;
        spotted += hit ? 1 : 0;
    }
    double percent() const
    {
        return stations == 0 ? 0.0
                             : 100.0 * static_cast<double>(spotted) / static_cast<double>(stations);
    }
};

int main(int argc, char** argv)
{
    CLI::App app{"bandscore: scores the skimmer's output against a band's truth file"};
    std::vector<std::string> files;
    std::string single;
    double windowHz = 50.0;
    double spotWindowHz = 20.0;
    std::optional<double> dialKhz;
    bool lsb = false;
    app.add_option("files", files,
                   "A truth file and the skimmer's JSON lines (or a single run's text), for each "
                   "band")
        ->required();
    app.add_option("--window", windowHz, "Hz around a station that count as it for its lines")
        ->capture_default_str();
    app.add_option("--spot-window", spotWindowHz,
                   "Hz around a station within which a spot of its call is right")
        ->capture_default_str();
    app.add_option("--dial", dialKhz, "The dial the skimmer was given, in kHz");
    app.add_flag("--lsb", lsb);
    app.add_option("--single", single, "Score a single-channel run's text for this call");
    CLI11_PARSE(app, argc, argv);
    if (files.size() % 2 != 0) {
        std::fprintf(stderr, "bandscore: give each truth file with its output\n");
        return 2;
    }

    if (!single.empty()) {
        const std::vector<Station> band = readTruth(files[0]);
        std::ifstream in(files[1]);
        const std::string text{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
        for (const Station& s : band)
            if (s.call == single) {
                const corpus::Tally t = cer(s, text);
                std::printf("%s cer=%.2f\n", s.call.c_str(), t.percent());
                return 0;
            }
        std::fprintf(stderr, "bandscore: no station %s\n", single.c_str());
        return 2;
    }
    const double dialHz = dialKhz ? *dialKhz * 1000.0 : 0.0;
    const double sign = lsb ? -1.0 : 1.0;
    const auto shown = [&](const Station& s, double t) { return dialHz + sign * s.at(t); };
    // SNR in 500 Hz from the truth's, in 2500 Hz.
    const double to500Db = 10.0 * std::log10(5.0);

    corpus::Tally all;
    size_t stations = 0, spotted = 0, spottedInTwo = 0, spots = 0, busted = 0;
    size_t faded = 0, fadedSpotted = 0, steady = 0, steadySpotted = 0, told = 0;
    size_t nonCq = 0, duplicates = 0;
    double worstHz = 0.0, worstLineHz = 0.0;
    std::vector<double> errorsHz;
    Recall strong, calling, weak, singles, clustered, fading, away, hand, fast, byTwo;
    for (size_t pair = 0; pair < files.size(); pair += 2) {
        const std::vector<Station> band = readTruth(files[pair]);
        if (band.empty()) {
            std::fprintf(stderr, "bandscore: no stations in '%s'\n", files[pair].c_str());
            return 2;
        }
        const std::vector<Line> lines = readOutput(files[pair + 1]);
        stations += band.size();
        const auto cqs = [](const Station& s) {
            return std::any_of(s.sent.begin(), s.sent.end(), [](const Transmission& tx) {
                return tx.text.rfind("CQ", 0) == 0 || tx.text.rfind("TEST", 0) == 0;
            });
        };
        for (const Station& s : band) {
            std::string decoded;
            // The worst of its lines. A line's frequency is the channel's at the line's last
            // character, which the output does not time: it is compared with the frequencies
            // the station had from the line's start to the end of its last transmission (it
            // drifts).
            double lineHz = 0.0;
            const double lastEnd = s.sent.empty() ? 0.0 : s.sent.back().end;
            for (const Line& l : lines)
                if (l.spot.empty() && std::abs(l.hz - shown(s, l.time)) < windowHz) {
                    decoded += l.text + " ";
                    const double a = shown(s, l.time), b = shown(s, std::max(l.time, lastEnd));
                    const double off =
                        std::max({0.0, std::min(a, b) - l.hz, l.hz - std::max(a, b)});
                    lineHz = std::max(lineHz, off);
                }
            worstLineHz = std::max(worstLineHz, lineHz);
            const corpus::Tally t = cer(s, decoded);
            all.add(t);
            // The end of the second CQ: a spot by then (and a second more, for the last
            // character's decoding) is "within two CQs".
            double secondCq = 1e30;
            int cqCount = 0;
            for (const Transmission& tx : s.sent)
                if ((tx.text.rfind("CQ", 0) == 0 || tx.text.rfind("TEST", 0) == 0) &&
                    ++cqCount == 2) {
                    secondCq = tx.end;
                    break;
                }
            double firstSpot = -1.0, errorHz = 0.0;
            for (const Line& l : lines)
                if (l.spot == s.call && std::abs(l.hz - shown(s, l.time)) < spotWindowHz) {
                    firstSpot = l.time;
                    errorHz = l.hz - shown(s, l.time);
                    break;
                }
            const bool hit = firstSpot >= 0.0;
            if (s.fastFadeDb > 0.0) {
                ++faded;
                fadedSpotted += hit ? 1 : 0;
            } else if (s.fastFadeDb == 0.0) {
                ++steady;
                steadySpotted += hit ? 1 : 0;
            }
            told += s.fastFadeDb >= 0.0 ? 1 : 0;
            if (hit) {
                ++spotted;
                if (firstSpot <= secondCq + 1.0)
                    ++spottedInTwo;
                worstHz = std::max(worstHz, std::abs(errorHz));
            }
            // Its kinds, for the table: only stations calling CQ or TEST are to be spotted.
            const double snr = s.snrDb + to500Db;
            double nearestHz = 1e30;
            for (const Station& o : band)
                if (&o != &s)
                    nearestHz = std::min(nearestHz, std::abs(o.hz - s.hz));
            if (cqs(s) && snr >= 3.0 && snr <= 35.0) {
                calling.add(hit);
                (snr >= 7.0 ? strong : weak).add(hit);
                const bool fades = s.fastFadeDb > 0.0;
                const bool plain = s.call.find('/') == std::string::npos;
                if (!fades && plain && nearestHz >= 100.0)
                    singles.add(hit);
                if (nearestHz <= 80.0)
                    clustered.add(hit);
                if (fades)
                    fading.add(hit);
                if (!plain)
                    away.add(hit);
                if (s.handSigma > 0.0)
                    hand.add(hit);
                if (s.wpm >= 30.0)
                    fast.add(hit);
                if (hit)
                    byTwo.add(firstSpot <= secondCq + 1.0);
            }
            std::printf("%-8s %9.1f Hz %3.0f WPM %5.1f dB  cer %6.2f %%  lines %4.1f Hz off  %s\n",
                        s.call.c_str(), shown(s, 0.0), s.wpm, s.snrDb, t.percent(), lineHz,
                        !hit ? "not spotted"
                             : (std::string("spotted at ") + std::to_string(firstSpot) + " s, " +
                                std::to_string(errorHz) + " Hz off")
                                   .c_str());
        }
        std::map<std::string, double> lastSpot;
        for (const Line& l : lines) {
            if (l.spot.empty())
                continue;
            ++spots;
            const Station* station = nullptr;
            for (const Station& s : band)
                if (s.call == l.spot && std::abs(l.hz - shown(s, l.time)) < spotWindowHz)
                    station = &s;
            if (station == nullptr) {
                ++busted;
                std::printf("busted: %s at %.1f Hz, %.1f s\n", l.spot.c_str(), l.hz, l.time);
                continue;
            }
            errorsHz.push_back(std::abs(l.hz - shown(*station, l.time)));
            if (!cqs(*station)) {
                ++nonCq;
                std::printf("not calling: %s at %.1f Hz, %.1f s\n", l.spot.c_str(), l.hz, l.time);
            }
            const auto last = lastSpot.find(l.spot);
            if (last != lastSpot.end() && l.time - last->second < 600.0) {
                ++duplicates;
                std::printf("again: %s at %.1f Hz, %.1f s\n", l.spot.c_str(), l.hz, l.time);
            }
            lastSpot[l.spot] = l.time;
        }
    }
    std::sort(errorsHz.begin(), errorsHz.end());
    const double p95 = errorsHz.empty() ? 0.0 : errorsHz[(errorsHz.size() * 95 + 99) / 100 - 1];
    const auto share = [](size_t n, size_t of) {
        return of == 0 ? 0.0 : 100.0 * static_cast<double>(n) / static_cast<double>(of);
    };

    std::printf("\n| measure (stations calling CQ or TEST, 3-35 dB in 500 Hz) | of | spotted | "
                "target |\n|---|---|---|---|\n");
    const auto row = [](const char* name, const Recall& r, const char* target) {
        std::printf("| %s | %zu | %zu (%.1f %%) | %s |\n", name, r.stations, r.spotted, r.percent(),
                    target);
    };
    row("SNR 7 dB and over", strong, ">= 95 %");
    row("all, 3-35 dB", calling, ">= 90 %");
    row("weak, 3-7 dB", weak, "");
    row("steady singles (plain call, no station within 100 Hz)", singles, ">= 98 %");
    row("cluster members (a station within 80 Hz)", clustered, ">= 90 %");
    row("fading", fading, ">= 85 %");
    row("with a prefix or a mark", away, ">= 95 %");
    row("hand-sent", hand, "");
    row("30 WPM and over", fast, "");
    row("first spot by the end of the second CQ (of those spotted)", byTwo, ">= 95 %");
    std::printf("| busted spots | %zu | %zu (%.2f %%) | <= 1 %% |\n", spots, busted,
                share(busted, spots));
    std::printf("| spots of stations not calling | %zu | %zu (%.2f %%) | <= 0.5 %% |\n", spots,
                nonCq, share(nonCq, spots));
    std::printf("| spotted again within 10 minutes | %zu | %zu | 0 |\n", spots, duplicates);
    std::printf("| frequency error, 95th percentile | %zu | %.1f Hz | <= 10 Hz |\n\n",
                errorsHz.size(), p95);

    std::printf("summary stations=%zu spotted=%zu spotted2=%zu spots=%zu busted=%zu "
                "freq_err_max=%.1f cer=%.2f line_err_max=%.1f",
                stations, spotted, spottedInTwo, spots, busted, worstHz, all.percent(),
                worstLineHz);
    // A band whose truth says which stations fade fast: those spotted of each kind.
    if (told > 0)
        std::printf(" faded=%zu faded_spotted=%zu steady=%zu steady_spotted=%zu", faded,
                    fadedSpotted, steady, steadySpotted);
    std::printf(" noncq=%zu duplicates=%zu freq_err_p95=%.1f", nonCq, duplicates, p95);
    // The table's recalls, as spotted/of.
    for (const auto& [name, r] : {std::pair{"strong", strong},
                                  {"calling", calling},
                                  {"weak", weak},
                                  {"singles", singles},
                                  {"clustered", clustered},
                                  {"fading", fading},
                                  {"away", away},
                                  {"by_two", byTwo}})
        std::printf(" %s=%zu/%zu", name, r.spotted, r.stations);
    std::printf("\n");
    return 0;
}
