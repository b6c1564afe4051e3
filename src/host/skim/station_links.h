#pragma once
// The rig and the broker as the command line asks for them: the launcher's and the skimmer's one
// way to start them.

#include <memory>
#include <optional>

#include "host/cli/options.h"
#include "host/skim/mqtt_publisher.h"
#include "host/skim/rig_client.h"
#include "skim/rig_dial.h"

namespace host {

// The dial --dial and --lsb give, if any.
std::optional<skim::Dial> givenDial(const Options& options);

// With --rig: the client, started, having waited up to a second for rigctld's first answer so
// that the run's first lines carry it. Else none.
std::unique_ptr<RigClient> openRig(const Options& options);

// With --mqtt: the publisher, connected or trying (a refused login throws). Else none.
std::unique_ptr<MqttPublisher> openBroker(const Options& options);

} // namespace host
