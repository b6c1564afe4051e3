// bandscore: scores the skimmer's JSON output (--skim --headless --json --spots) against a
// band's truth file from bandgen: the character error rate per station, the stations spotted
// (and whether within their first two CQs), busted calls, and the frequency error of the spots
// and of the lines (the channel's frequency when it read the line's last character).
//
//   bandscore band.txt skim.json [--window 50] [--dial KHZ] [--lsb]
//   bandscore band.txt --single CALL decoded.txt     (a single-channel run's text)
//
// The last line is a summary for scripts:
//   summary stations=N spotted=N spotted2=N spots=N busted=N freq_err_max=HZ cer=PERCENT
//           line_err_max=HZ [faded=N faded_spotted=N steady=N steady_spotted=N]
// (the last four for a band made with --fast-fade-share)

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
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

int main(int argc, char** argv)
{
    CLI::App app{"bandscore: scores the skimmer's output against a band's truth file"};
    std::string truthPath, outputPath, single;
    double windowHz = 50.0;
    std::optional<double> dialKhz;
    bool lsb = false;
    app.add_option("truth", truthPath)->required();
    app.add_option("output", outputPath, "The skimmer's JSON lines, or a single run's text")
        ->required();
    app.add_option("--window", windowHz, "Hz around a station that count as it")
        ->capture_default_str();
    app.add_option("--dial", dialKhz, "The dial the skimmer was given, in kHz");
    app.add_flag("--lsb", lsb);
    app.add_option("--single", single, "Score a single-channel run's text for this call");
    CLI11_PARSE(app, argc, argv);

    std::vector<Station> band = readTruth(truthPath);
    if (band.empty()) {
        std::fprintf(stderr, "bandscore: no stations in '%s'\n", truthPath.c_str());
        return 2;
    }
    if (!single.empty()) {
        std::ifstream in(outputPath);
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

    const std::vector<Line> lines = readOutput(outputPath);
    corpus::Tally all;
    size_t spotted = 0, spottedInTwo = 0, spots = 0, busted = 0;
    size_t faded = 0, fadedSpotted = 0, steady = 0, steadySpotted = 0;
    double worstHz = 0.0, worstLineHz = 0.0;
    for (const Station& s : band) {
        std::string decoded;
        // The worst of its lines. A line's frequency is the channel's at the line's last
        // character, which the output does not time: it is compared with the frequencies the
        // station had from the line's start to the end of its last transmission (it drifts).
        double lineHz = 0.0;
        const double lastEnd = s.sent.empty() ? 0.0 : s.sent.back().end;
        for (const Line& l : lines)
            if (l.spot.empty() && std::abs(l.hz - shown(s, l.time)) < windowHz) {
                decoded += l.text + " ";
                const double a = shown(s, l.time), b = shown(s, std::max(l.time, lastEnd));
                const double off = std::max({0.0, std::min(a, b) - l.hz, l.hz - std::max(a, b)});
                lineHz = std::max(lineHz, off);
            }
        worstLineHz = std::max(worstLineHz, lineHz);
        const corpus::Tally t = cer(s, decoded);
        all.add(t);
        // The end of the second CQ: a spot by then is "within two CQs".
        double secondCq = 1e30;
        int cqs = 0;
        for (const Transmission& tx : s.sent)
            if (tx.text.rfind("CQ", 0) == 0 && ++cqs == 2) {
                secondCq = tx.end;
                break;
            }
        double firstSpot = -1.0, errorHz = 0.0;
        for (const Line& l : lines)
            if (l.spot == s.call) {
                firstSpot = l.time;
                errorHz = l.hz - shown(s, l.time);
                break;
            }
        if (s.fastFadeDb > 0.0) {
            ++faded;
            fadedSpotted += firstSpot >= 0.0 ? 1 : 0;
        } else if (s.fastFadeDb == 0.0) {
            ++steady;
            steadySpotted += firstSpot >= 0.0 ? 1 : 0;
        }
        if (firstSpot >= 0.0) {
            ++spotted;
            if (firstSpot <= secondCq + 1.0)
                ++spottedInTwo;
            worstHz = std::max(worstHz, std::abs(errorHz));
        }
        std::printf("%-8s %9.1f Hz %3.0f WPM %5.1f dB  cer %6.2f %%  lines %4.1f Hz off  %s\n",
                    s.call.c_str(), shown(s, 0.0), s.wpm, s.snrDb, t.percent(), lineHz,
                    firstSpot < 0.0 ? "not spotted"
                                    : (std::string("spotted at ") + std::to_string(firstSpot) +
                                       " s, " + std::to_string(errorHz) + " Hz off")
                                          .c_str());
    }
    for (const Line& l : lines) {
        if (l.spot.empty())
            continue;
        ++spots;
        bool right = false;
        for (const Station& s : band)
            right = right || (s.call == l.spot && std::abs(l.hz - shown(s, l.time)) < windowHz);
        if (!right) {
            ++busted;
            std::printf("busted: %s at %.1f Hz, %.1f s\n", l.spot.c_str(), l.hz, l.time);
        }
    }
    std::printf("summary stations=%zu spotted=%zu spotted2=%zu spots=%zu busted=%zu "
                "freq_err_max=%.1f cer=%.2f line_err_max=%.1f",
                band.size(), spotted, spottedInTwo, spots, busted, worstHz, all.percent(),
                worstLineHz);
    // A band whose truth says which stations fade fast: those spotted of each kind.
    if (faded + steady > 0)
        std::printf(" faded=%zu faded_spotted=%zu steady=%zu steady_spotted=%zu", faded,
                    fadedSpotted, steady, steadySpotted);
    std::printf("\n");
    return 0;
}
