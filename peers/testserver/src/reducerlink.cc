/*
 * Turns each server write into one compressed block and the client's byte stream back into plain
 * spans, both through the function table that ReducerTable returns. A compressor is sized at
 * creation from the power the client offered, which also fixes the payload limit that the compress
 * call enforces. An expander keeps its state and its gather buffer between feeds, so received
 * bytes must be fed in stream order. Each object owns its heap memory, and the destroy functions
 * also clean up after a creation that failed halfway.
 */
#include "reducerlink.h"

#include <cstring>
#include <new>

#include "pd/reducer.h"

namespace {

// The compressor's match tables and the expander's ring of the server.
constexpr uint32_t kCompressorPower = 12;
constexpr uint32_t kExpanderPower = 15;

}  // namespace

struct TsCompressor {
  const ReducerApi* api;
  ReducerState state;
  uint8_t* memory;
  uint32_t block_payload;
  uint8_t buffer[kTsMaxBlock];
};

struct TsExpander {
  const ReducerApi* api;
  ReducerState state;
  uint8_t* memory;
  uint8_t* gather_memory;
  ReducerGather gather;
};

TsCompressor* TsCompressorCreate(uint8_t client_power, uint32_t* block_payload) {
  if (client_power < kReducerMinPower || client_power > kReducerMaxExpanderPower) return nullptr;
  TsCompressor* c = new (std::nothrow) TsCompressor();
  if (c == nullptr) return nullptr;
  c->api = ReducerTable();
  // The history never holds more than the client's ring, so every distance stays inside it, and
  // a block carries at most the history's size.
  const uint32_t history = client_power < kReducerHistoryBits ? client_power : kReducerHistoryBits;
  const uint32_t size =
      c->api->ReducerCompressorSize(kCompressorPower, static_cast<uint8_t>(history));
  // A size of 0 requests no memory, so the null check below covers both a refused size and a
  // failed allocation.
  c->memory = size != 0 ? new (std::nothrow) uint8_t[size]() : nullptr;
  if (c->memory == nullptr ||
      c->api->ReducerInitCompressor(&c->state, kCompressorPower, history, c->memory, 0) == 0) {
    // The struct was value-initialised, so memory is either null or owned here, and a half-built
    // object can be freed.
    TsCompressorDestroy(c);
    return nullptr;
  }
  c->block_payload = 1u << history;
  *block_payload = c->block_payload;
  return c;
}

bool TsCompressBlock(TsCompressor* c, const uint8_t* data, uint32_t length, uint8_t* out,
                     uint32_t* out_length) {
  // Also keeps the copy below inside c->buffer and the narrowing of the length exact.
  if (length > c->block_payload) return false;
  OutBuf buffer{};
  buffer.memory = c->buffer;
  buffer.data = c->buffer + kReducerBlockHeaderSize;
  buffer.capacity = static_cast<uint16_t>(c->block_payload);
  buffer.length = static_cast<uint16_t>(length);
  memcpy(buffer.data, data, length);
  uint32_t consumed = 0;
  if (ReducerCompressBuffer(c->api, &c->state, &buffer, &consumed) != STATUS_SUCCESS ||
      consumed != length || buffer.length > kTsMaxBlock) {
    return false;
  }
  // Copied from buffer.data with the length the call left there, not from the place the input was
  // written to.
  memcpy(out, buffer.data, buffer.length);
  *out_length = buffer.length;
  return true;
}

void TsCompressorDestroy(TsCompressor* c) {
  if (c == nullptr) return;
  delete[] c->memory;
  delete c;
}

TsExpander* TsExpanderCreate() {
  TsExpander* e = new (std::nothrow) TsExpander();
  if (e == nullptr) return nullptr;
  e->api = ReducerTable();
  const uint32_t size = e->api->ReducerExpanderSize(kExpanderPower);
  const uint32_t gather = ReducerGatherSize(kExpanderPower);
  e->memory = new (std::nothrow) uint8_t[size]();
  e->gather_memory = new (std::nothrow) uint8_t[gather]();
  if (e->memory == nullptr || e->gather_memory == nullptr) {
    TsExpanderDestroy(e);
    return nullptr;
  }
  e->api->ReducerInitExpander(&e->state, kExpanderPower, e->memory, 0);
  ReducerGatherInit(&e->gather, e->gather_memory, gather);
  return e;
}

namespace {

struct SpanCall {
  TsSpanFn span;
  void* context;
};

// Adapts the library's callback, which returns a Status, to the void TsSpanFn. It reports success
// for each span, so a receiver cannot stop the feed.
Status Span(void* context, const uint8_t* data, uint32_t length) {
  const SpanCall* call = static_cast<const SpanCall*>(context);
  call->span(call->context, data, length);
  return STATUS_SUCCESS;
}

}  // namespace

bool TsExpanderFeed(TsExpander* e, const uint8_t* data, uint32_t length, TsSpanFn span,
                    void* context, uint32_t* status) {
  SpanCall call{span, context};
  const Status s = ReducerGatherFeed(&e->gather, e->api, &e->state, data, length, Span, &call);
  *status = s;
  return s == STATUS_SUCCESS;
}

void TsExpanderDestroy(TsExpander* e) {
  if (e == nullptr) return;
  delete[] e->memory;
  delete[] e->gather_memory;
  delete e;
}

// The public header repeats these library limits as plain numbers; a change on one side alone
// stops the build here.
static_assert(kTsMinPower == kReducerMinPower);
static_assert(kTsMaxServerToClientPower == kReducerMaxExpanderPower);
static_assert(kTsMaxClientToServerPower == kReducerMaxCompressorPower);
static_assert(kTsMaxBlock == kReducerBlockHeaderSize + (1u << kReducerHistoryBits));
