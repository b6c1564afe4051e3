#pragma once
// A spot as the JSON object the broker carries: the fields of --json's spot lines (time, freq_hz,
// spot, type, snr_db, wpm), then the band, the mode and the spotter, so that a subscriber that
// gathers many skimmers' spots needs nothing else to file them.

#include <string>

#include "skim/spots.h"

namespace skim {

// The amateur band a frequency lies in, as spots name them ("160m" to "70cm", by the widest
// allocation of the three IARU regions); "" outside them all.
std::string bandOf(double hz);

// {"time": T, "freq_hz": F, "spot": "K1ABC", "type": "CQ", "snr_db": 12, "wpm": 24,
//  "band": "20m", "mode": "CW", "spotter": "N0CALL-#"} on one line. timeJson is a JSON value
// already (a UTC stamp as a string, or seconds into a recording); band is null when hz is not an
// RF frequency (no dial is known) or lies in no band.
std::string spotJson(const Spot& spot, const std::string& timeJson, double hz, bool rf);

} // namespace skim
