// CHANSINK: a virtual driver the tests load in place of a real one. It binds the channel
// "CHNSINK" and takes every packet the server writes on it, keeping their count, their byte count
// and a running hash of their bytes in the order they arrived; its query class answers the three,
// so a test sees through the engine what reached the channel, without keeping the bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "machine/overlay.h"

// The channel's name, 7 characters as the WinStation driver's table holds them.
inline constexpr char kChanSinkChannelName[] = "CHNSINK";

// The query class of the totals (through the engine's class 7 on the driver's channel), and its
// answer: +0 packets, +4 bytes, +8 the hash (little-endian, 32, 32 and 64 bits).
inline constexpr uint16_t kChanSinkQueryTotals = 0x100;
inline constexpr uint16_t kChanSinkTotalsSize = 16;

struct ChanSinkTotals {
  uint32_t packets;
  uint32_t bytes;
  uint64_t hash;
};

bool ChanSinkTotalsDecode(const uint8_t* answer, uint16_t length, ChanSinkTotals* totals);

// The running hash: 64-bit FNV-1a, going on from `hash` (kChanSinkHashStart for none yet).
inline constexpr uint64_t kChanSinkHashStart = 14695981039346656037ull;
uint64_t ChanSinkHash(uint64_t hash, const uint8_t* data, size_t length);

const machine::ModuleDescriptor* ChanSinkModule();
