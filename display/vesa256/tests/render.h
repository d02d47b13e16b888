// The test server's display scenarios as pictures: a scenario's display-channel packets, played
// through the order decoder and the driver's handler table onto the machine's VESA framebuffer,
// whole as sent or cut anew.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "drawfixture.h"

namespace vesa256 {

using Packet = std::vector<uint8_t>;

// The display channel's packets of peers/testserver/scenarios/display/NAME.scn, in the order the
// test server sends them; false (and `error` says why) when the scenario does not load.
bool DisplayPackets(const std::string& name, std::vector<Packet>* packets, std::string* error);

// The packets' bytes cut anew: a first packet of `first` bytes (none when 0), then packets of at
// most `piece` bytes.
std::vector<Packet> Recut(const std::vector<Packet>& packets, size_t first, size_t piece);

// Feeds the packets to the fixture's decoder; the number of packets it found out of sync.
uint32_t Play(DrawFixture& f, const std::vector<Packet>& packets);

}  // namespace vesa256
