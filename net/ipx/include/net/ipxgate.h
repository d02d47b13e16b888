// The IPX call gate that every IPX module carries: the driver's far entry found through the
// multiplex interrupt (int 2Fh AX=7A00h answers AL=FFh and the entry in ES:DI), the far call to
// it with the function in BX, the event control blocks the modules lay out, and the hexadecimal
// IPX address form of the settings.
#pragma once

#include <cstdint>

#include "machine/arena.h"
#include "machine/ipx.h"
#include "machine/regs.h"

inline constexpr uint16_t kIpxEcbSize = 52;
// Where an ECB keeps the far pointer back to its owner's record.
inline constexpr uint16_t kIpxEcbOwner = 48;
// The network and node of an IPX address.
inline constexpr uint16_t kIpxNetworkNodeSize = 10;

struct IpxGate {
  machine::FarPtr entry;
  bool present;
};

// Asks the multiplex interrupt for the driver: false (and `present` false) when it does not
// answer.
bool IpxGateFind(IpxGate* gate);
// A far call to the driver with `function` in BX and the other registers as given; false when
// nothing answers at the entry.
bool IpxGateCall(const IpxGate* gate, uint16_t function, machine::Regs* regs);
// Function 0Ah: gives the processor to the driver and the rest of the machine; without a driver
// the rest of the time slice goes to a multitasking host.
void IpxRelinquish(const IpxGate* gate);
// A call with ES:SI at `ecb` (an ECB in the machine's memory); DX as given. Returns AL.
uint8_t IpxGateEcbCall(const IpxGate* gate, uint16_t function, uint8_t* ecb, uint16_t dx = 0);

// Lays out a zeroed ECB: its event-service routine (null for none), its socket (as the driver
// gave it) and its fragments (native pointers into the machine's memory and their sizes), at
// most kIpxEcbFragmentsLaid of them (room the 52-byte ECB has before its owner pointer).
inline constexpr uint16_t kIpxEcbFragmentsLaid = 2;
struct IpxFragment {
  uint8_t* data;
  uint16_t size;
};
void IpxEcbLayout(uint8_t* ecb, machine::FarPtr esr, uint16_t socket, const IpxFragment* fragments,
                  uint16_t count);
inline bool IpxEcbInUse(const uint8_t* ecb) {
  return ecb[machine::kEcbInUse] != 0;
}

// Reads the hexadecimal form of an IPX address: after leading blanks only ":-0123456789ABCDEF"
// (any case); read from the end, digit pairs fill the six node bytes from the last one back, and
// a ':' or '-' turns to the four network bytes, filled the same way; missing leading digits are
// zero. False for an empty text, another character, a second separator or more digits than the
// bytes hold. `out` gets the network and the node (10 bytes).
bool IpxParseHexAddress(const char* text, uint8_t* out);
