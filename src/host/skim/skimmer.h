#pragma once
// The skimmer (--skim): every keyed carrier of the input found by the channelizer, each
// channel's card input made by its own signal path and decoded by its own emulated PC (a
// process, see channel_process.h), run in lock-step: the input is taken in short chunks, and the
// next chunk waits until every channel's PC has all but a bounded part of what it was given.
//
// Headless, each channel's text comes out a line per transmission (a pause of that channel
// ends it), as text or JSON; with --spots the calls heard go out as DX-cluster lines.

#include "host/cli/options.h"

namespace host {

int runSkimmer(const Options& options);

} // namespace host
