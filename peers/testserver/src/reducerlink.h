// The server's two reducer directions, behind a narrow interface: the compressor of the server's
// stream (one reducer block per write) and the expander of the client's stream (blocks gathered
// from the byte stream). Everything goes through the reducer library's table and its helpers.
#pragma once

#include <cstdint>

// The range of powers the client may offer for each direction.
inline constexpr uint8_t kTsMinPower = 10;
inline constexpr uint8_t kTsMaxClientToServerPower = 15;
inline constexpr uint8_t kTsMaxServerToClientPower = 15;
// The longest block the compressor writes (a stored block of the largest payload).
inline constexpr uint32_t kTsMaxBlock = 2 + 2048;

struct TsCompressor;
struct TsExpander;

// A compressor whose blocks the client's expander of `client_power` (its ring of 2^power bytes)
// takes: no distance and no block reaches past that ring. Null when it cannot start. The raw
// bytes one block carries at most go to `block_payload`.
TsCompressor* TsCompressorCreate(uint8_t client_power, uint32_t* block_payload);
// Compresses `length` (at most the block payload) bytes into one block at `out` (kTsMaxBlock
// bytes). False when the compressor refused them.
bool TsCompressBlock(TsCompressor* compressor, const uint8_t* data, uint32_t length, uint8_t* out,
                     uint32_t* out_length);
void TsCompressorDestroy(TsCompressor* compressor);

using TsSpanFn = void (*)(void* context, const uint8_t* data, uint32_t length);
// An expander of the client's stream. Null without memory.
TsExpander* TsExpanderCreate();
// Feeds received bytes; every expanded span goes to `span`. False (with the reducer's status in
// `status`) when the stream cannot be expanded: the direction is out of step for good.
bool TsExpanderFeed(TsExpander* expander, const uint8_t* data, uint32_t length, TsSpanFn span,
                    void* context, uint32_t* status);
void TsExpanderDestroy(TsExpander* expander);
