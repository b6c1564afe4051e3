#include "radio/baseband_chain.h"

#include <algorithm>
#include <cmath>

namespace radio {

namespace {
// The automatic filter: at most kWidestPerWpm hertz per word per minute, and such that the
// carrier is kFilterSnrDb above the noise in it; within these bounds, and looked at twice a
// second.
constexpr double kWidestPerWpm = 4.0;
constexpr double kNarrowestPerWpm = 1.0;
constexpr double kFilterSnrDb = 18.0;
constexpr double kWidestFilterHz = 200.0;
constexpr double kWidthUpdateSeconds = 0.5;
// Another carrier bounds the width to its distance over kNeighbourShare, down to
// kNarrowestNeighbourHz: narrower, a 24 WPM signal loses its dots and the speed meter follows
// them down (the finder's pitch of a station 60 Hz from an equal one leans some 15 Hz towards
// it).
constexpr double kNeighbourShare = 3.0;
constexpr double kNarrowestNeighbourHz = 15.0;
// Farther away a station's key edges splash little over the band (the splash falls as
// 1 / distance), and twice the distance may not fit in the baseband.
constexpr double kSplashWithinHz = 250.0;
constexpr double kStrongSignalDb = 16.0;
// The blanker draws a crash towards the level before it while what it puts through the filter
// stands above this fraction of the key-down carrier's power. With a hard switch (static 2 a
// second at 0 dB: 0.1, 0.25, 0.5, 1, 4 read 21.4, 17.2, 17.0, 18.9, 22.3 % CER); drawn by the
// crash's share over it, 0.03, 0.05, 0.1, 0.25 read 13.0, 10.6, 11.3, 12.2 there, 21.4, 13.9,
// 14.1, 16.6 at 10 a second and +10 dB (at 12 dB over the blanker's usual level).
constexpr double kCrashOverCarrier = 0.05;
// Static: the share of the last seconds' samples that the blanker drew towards its hold stands
// above kImpulsiveShare (static 2 a second at 0 dB: 3 to 14 %; Rayleigh fading and flutter
// at most 0.4 %).
constexpr double kImpulsiveSeconds = 2.0;
constexpr double kImpulsiveShare = 0.01;
// The keying estimator's evidence: through a filter this many hertz per word per minute wide.
constexpr double kEvidencePerWpm = 4.0;
constexpr double kEvidenceLeastHz = 30.0;
constexpr double kNeverRegenDb = 100.0;
} // namespace

BasebandChain::BasebandChain(double rateHz, const BasebandSettings& settings, FilterShape shape)
    : settings_(settings), blanker_(rateHz),
      filter_(rateHz, settings.filterAuto ? kDefaultFilterHz : settings.filterHz, shape),
      level_(rateHz, settings.level, kTargetLevel), speed_(rateHz, kTargetLevel),
      regen_(rateHz, kTargetLevel, settings.regen), regenSpeed_(rateHz, kTargetLevel),
      evidenceFilter_(rateHz, kEvidenceLeastHz),
      expander_(rateHz, settings.level.automatic ? kKneeFraction * kTargetLevel : 0.0,
                kWidestOpeningSeconds, kWidestBridgeSeconds),
      up_(rateHz), rateHz_(rateHz),
      widthUpdateSamples_(static_cast<size_t>(kWidthUpdateSeconds * rateHz))
{
}

void BasebandChain::process(Iq* baseband, size_t count, bool squelched, const WidthBounds& bounds)
{
    // A signal after the squelch: its level is measured afresh (the noise stays known).
    if (wasSquelched_ && !squelched)
        level_.forgetSignal();
    wasSquelched_ = squelched;
    const bool splash = std::abs(bounds.neighbourOffsetHz) <= kSplashWithinHz;
    filter_.setNeighbourHz(splash ? bounds.neighbourOffsetHz : 0.0);
    level_.setNeighbourNear(bounds.neighbourHz > 0.0 && bounds.neighbourHz <= kSplashWithinHz);
    if (settings_.blanker) {
        // A crash matters where what it puts through the filter nears the carrier.
        const double mark = level_.markLevel();
        const double share = filter_.passesAll() ? 1.0 : filter_.widthHz() / rateHz_;
        const uint64_t before = blanker_.blankedSamples();
        blanker_.process(baseband, count, mark * mark / share * kCrashOverCarrier);
        const double blanked = static_cast<double>(blanker_.blankedSamples() - before);
        const double w = std::min(1.0, static_cast<double>(count) / (kImpulsiveSeconds * rateHz_));
        crashShare_ +=
            (blanked / static_cast<double>(std::max<size_t>(count, 1)) - crashShare_) * w;
        level_.setImpulsive(crashShare_ > kImpulsiveShare);
    }
    // The estimator's evidence only while its search runs (a strong signal costs little more:
    // the estimator only delays it).
    const bool evidence = settings_.regen != RegenMode::Off && regen_.searchWanted();
    if (settings_.regen != RegenMode::Off) {
        if (evidence) {
            evidence_.assign(baseband, baseband + count);
            evidenceFilter_.process(evidence_.data(), count);
        }
    }
    filter_.process(baseband, count);
    level_.process(baseband, count);
    if (squelched || paused_)
        std::fill_n(baseband, count, Iq{});
    speed_.process(baseband, count);
    if (settings_.regen != RegenMode::Off) {
        // The regenerated keying's timing once it is known: the noise's fragments leave the
        // meter before it a sender some 30 % faster at -8 dB.
        const SenderTiming& sender = speed_.timing();
        regen_.setTiming(sender);
        if (sender.wpm > 0.0) {
            double width =
                std::max(kEvidenceLeastHz, 5.0 * std::round(kEvidencePerWpm * sender.wpm / 5.0));
            // Another carrier nearby lies far out on its skirt, as on the card's filter's.
            if (bounds.neighbourHz > 0.0)
                width = std::min(
                    width, std::max(kNarrowestNeighbourHz,
                                    5.0 * std::floor(bounds.neighbourHz / kNeighbourShare / 5.0)));
            if (width != evidenceFilter_.widthHz())
                evidenceFilter_.setWidthHz(width);
        }
        regen_.setNoiseBandwidthHz(evidenceFilter_.widthHz());
        const double mark = level_.markLevel();
        const double noise = level_.noisePower();
        if (noise > 0.0) {
            // Not beside a stronger station, whose keying the evidence would hold too (+30 dB
            // at 150 Hz: 0.6 % CER without, 13 % with).
            const bool stronger = bounds.neighbourOffsetHz != 0.0 && splash;
            regen_.setCarrierSnrDb(stronger ? kNeverRegenDb
                                            : 10.0 * std::log10(mark * mark / noise + 1e-12));
            const double share =
                filter_.passesAll() ? 1.0 : evidenceFilter_.widthHz() / filter_.widthHz();
            regen_.setStartLevels(mark * mark, noise * share);
        }
        // The search begins with this piece: it has no evidence yet.
        if (!evidence && regen_.searchWanted())
            evidence_.assign(count, Iq{});
        regen_.process(evidence_.size() >= count ? evidence_.data() : baseband, baseband, count,
                       squelched || paused_);
        if (regen_.regenerating())
            regenSpeed_.process(baseband, count);
    }
    updateFilterWidth(count, bounds);
    expander_.setWindowSeconds(speed_.wpm() > 0.0 ? kOpeningDots * openingDotSeconds()
                                                  : kFirstOpeningSeconds);
    // Not beside a strong neighbour, whose splash would bridge a gap.
    const bool bridge = speed_.wpm() > 0.0 && strong() &&
                        !(bounds.neighbourHz > 0.0 && bounds.neighbourHz <= kSplashWithinHz);
    expander_.setBridgeSeconds(bridge ? kBridgeDots * 1.2 / speed_.wpm() : 0.0);
    expander_.process(baseband, count);
    up_.push(baseband, count);
}

double BasebandChain::delaySeconds() const
{
    const double level = settings_.level.automatic ? LevelControl::kLookAheadSeconds : 0.0;
    const double regen = settings_.regen == RegenMode::Off
                             ? 0.0
                             : static_cast<double>(regen_.delaySamples()) / rateHz_;
    return level + regen;
}

// The dot the expander's window is a fraction of: 1.2 / WPM seconds, or a hand's short dots
// where the noise makes no bursts that the window must take away (with the key-down carrier
// kStrongSignalDb over the noise in the filter: about +3 dB in 2500 Hz and up), so that they
// are not taken away instead.
double BasebandChain::openingDotSeconds() const
{
    const double dot = 1.2 / speed_.wpm();
    return strong() ? std::min(dot, speed_.timing().shortDotSeconds) : dot;
}

bool BasebandChain::strong() const
{
    const double mark = level_.markLevel();
    return level_.noisePower() > 0.0 &&
           mark * mark / level_.noisePower() > std::pow(10.0, kStrongSignalDb / 10.0);
}

// Marks and spaces keep their shape best through a wide filter: as wide as the bounds allow.
void BasebandChain::updateFilterWidth(size_t samples, const WidthBounds& bounds)
{
    sinceWidthUpdate_ += samples;
    if (!settings_.filterAuto || speed_.wpm() <= 0.0 || sinceWidthUpdate_ < widthUpdateSamples_)
        return;
    sinceWidthUpdate_ = 0;
    double width = kWidestPerWpm * speed_.wpm();
    double carrierOverDensity = 0.0;
    if (bounds.carrierOverDensityHz) {
        carrierOverDensity = *bounds.carrierOverDensityHz;
    } else if (level_.noisePower() > 0.0) {
        const double mark = level_.markLevel();
        carrierOverDensity = mark * mark / level_.noisePower() * filter_.widthHz();
    }
    if (carrierOverDensity > 0.0)
        width = std::min(width, carrierOverDensity / std::pow(10.0, kFilterSnrDb / 10.0));
    // But no narrower than a hertz per word per minute for the noise: at 35 WPM and -3 dB the
    // 25 Hz it asks for smears the dots (3.5 % of characters wrong; 35 Hz: 0.5 %), where at
    // 25 WPM and below it reads best.
    width = std::max(width, kNarrowestPerWpm * speed_.wpm());
    width = std::clamp(width, settings_.narrowestHz, kWidestFilterHz);
    // Steps of 5 Hz, so that small wobbles of the measures leave the filter alone.
    double stepped = 5.0 * std::round(width / 5.0);
    // Another carrier nearby: its distance over kNeighbourShare at most, below the narrowest
    // width too (a station 60 Hz away gives 20 Hz), so that it lies far out on the skirt.
    if (bounds.neighbourHz > 0.0) {
        const double most = bounds.neighbourHz / kNeighbourShare;
        if (stepped > most)
            stepped = std::max(5.0 * std::floor(most / 5.0), kNarrowestNeighbourHz);
    }
    if (stepped != filter_.widthHz())
        filter_.setWidthHz(stepped);
}

} // namespace radio
