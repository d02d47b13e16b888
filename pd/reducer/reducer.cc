// The reducer's compressor and expander, and the one decoder of the token stream (used by the
// expander and by the block measure).
#include "pd/reducer.h"

#include <cstring>

// Builds and reads the reducer's blocks over rings that the caller owns. Compress looks up earlier
// text through hash chains kept behind the ring and writes tokens, or falls back to a stored
// block; Expand replays a block into its own ring, and ReadExpanded hands the new bytes out and
// frees their room. ReadToken serves both Expand and ReducerBlockScanStep, so the measured end of
// a block and its expansion follow the same grammar. An init must fill the ReducerState first;
// afterwards positions are plain 32-bit counts, compared only by subtraction so that they may
// wrap.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the bit reader loads words as stored");

namespace {

// ---------------------------------------------------------------------------------------------
// Bit stream: bytes in order, bits least significant first.

struct BitReader {
  const uint8_t* start;
  const uint8_t* next;
  const uint8_t* end;
  // The next unread bit is bit 0. Bits at or above `bits` may already hold the start of the byte
  // at `next`, so only the low `bits` count as read in.
  uint64_t acc;
  uint32_t bits;
};

// Leaves at least 56 bits in the accumulator unless the input ends first. The fast path ORs in a
// whole word but counts only the bytes that fit: with 5 bits held, (63 - 5) / 8 = 7 bytes are
// taken, giving 61 bits. The 3 surplus bits do no harm, because the next refill ORs the same
// values into the same places.
inline void Refill(BitReader* r) {
  if (r->end - r->next >= 8) {
    uint64_t word;
    std::memcpy(&word, r->next, 8);  // the stream is little-endian, as the host is
    r->acc |= word << r->bits;
    const uint32_t taken = (63 - r->bits) / 8;
    r->next += taken;
    r->bits += taken * 8;
    return;
  }
  // Fewer than 8 bytes are left, so they are loaded singly and nothing past `end` is read.
  while (r->bits <= 56 && r->next < r->end) {
    r->acc |= uint64_t{*r->next++} << r->bits;
    r->bits += 8;
  }
}

// Whether `n` (at most 32) more bits are there.
inline bool Need(BitReader* r, uint32_t n) {
  if (r->bits < n) Refill(r);
  return r->bits >= n;
}

// The caller must have made sure of `n` bits with Need, since `bits` is unsigned and would wrap.
// Taking 0 bits is allowed and gives 0.
inline uint32_t Take(BitReader* r, uint32_t n) {
  const uint32_t v = static_cast<uint32_t>(r->acc & ((uint64_t{1} << n) - 1));
  r->acc >>= n;
  r->bits -= n;
  return v;
}

// Bits consumed since `start`: the bytes loaded, less the bits still waiting in the accumulator.
inline uint32_t BitPosition(const BitReader& r) {
  return static_cast<uint32_t>(r.next - r.start) * 8 - r.bits;
}

// `literal` is set only when `match` is false, `length` and `distance` only when it is true; the
// other fields keep values from an earlier token.
struct Token {
  bool match;
  uint8_t literal;
  uint32_t length;
  uint32_t distance;
};

// Reads one token; false when the input ends inside it.
inline bool ReadToken(BitReader* r, uint32_t count_bias, uint32_t distance_bias, Token* t) {
  // One refill up front covers most short tokens, but a token with every length extension can pass
  // 32 bits, so each field still checks with Need.
  if (r->bits < 32) Refill(r);
  if (r->bits == 0) return false;
  if (Take(r, 1) == 0) {
    if (!Need(r, 8)) return false;
    t->match = false;
    t->literal = static_cast<uint8_t>(Take(r, 8));
    return true;
  }
  t->match = true;
  if (!Need(r, 2)) return false;
  const uint32_t code = Take(r, 2);
  if (code == 0) {
    if (!Need(r, 3)) return false;
    const uint32_t k = Take(r, 3);
    if (!Need(r, k + 1)) return false;
    t->length = 2;
    // k = 0 gives distances 2 and 3, k = 7 gives 256 to 511.
    t->distance = (1u << (k + 1)) | Take(r, k + 1);
    return true;
  }
  uint32_t length;
  if (code < 3) {
    length = code + 2;
  } else {
    if (!Need(r, 3)) return false;
    uint32_t k = Take(r, 3);
    if (k < 7) {
      length = k + 5;
    } else {
      if (!Need(r, 5)) return false;
      k = Take(r, 5);
      if (k < 31) {
        length = k + 12;
      } else {
        if (!Need(r, 8)) return false;
        k = Take(r, 8);
        if (k < 255) {
          length = k + 43;
        } else {
          if (!Need(r, 13)) return false;
          // Unlike the shorter forms, this one carries the length itself with no base added, so
          // small values, even 0, can arrive here.
          length = Take(r, 13);
        }
      }
    }
  }
  if (!Need(r, 4)) return false;
  const uint32_t bits = Take(r, 4) + count_bias - 1;
  if (!Need(r, bits)) return false;
  t->length = length;
  // With a = -1 and b = 1, k = 8 and v = 43 give (256 OR 43) + 1 = 300. The subtraction is modulo
  // 2^32, which is how the all-ones bias adds 1.
  t->distance = ((1u << bits) | Take(r, bits)) - distance_bias;
  return true;
}

struct BitWriter {
  uint8_t* out;
  uint32_t bytes;
  uint64_t acc;
  uint32_t bits;
};

// `value` must have no bits above `n`, or they would spill into the next field. Whole bytes go out
// at once, so fewer than 8 bits stay behind, and the writer's owner must flush them at the end.
// There is no bounds check here; Compress checks the room before each token.
inline void Put(BitWriter* w, uint32_t value, uint32_t n) {
  w->acc |= uint64_t{value} << w->bits;
  w->bits += n;
  while (w->bits >= 8) {
    w->out[w->bytes++] = static_cast<uint8_t>(w->acc);
    w->acc >>= 8;
    w->bits -= 8;
  }
}

// `x` must not be 0, for which the builtin is undefined.
inline uint32_t FloorLog2(uint32_t x) {
  return 31 - static_cast<uint32_t>(__builtin_clz(x));
}

// ---------------------------------------------------------------------------------------------
// Common state set-up.

void SetBiases(ReducerState* state, uint32_t power) {
  if (power <= 16) {
    state->distance_bias = 0xFFFFFFFFu;
    state->count_bias = 1;
  } else {
    // The two biases move together so that the smallest codable distance stays 2: power 18 gives a
    // = 2 and b = 3, and k = 0, v = 0 then means 2^2 - 2 = 2.
    state->distance_bias = (1u << (power - 16)) - 2;
    state->count_bias = power - 15;
  }
}

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// A far pointer field: the segment:offset `far_address` gives, else an opaque handle.
void PutPointer(uint8_t* p, const void* pointer, FarAddressOf far_address) {
  uint16_t segment = 0, offset = 0;
  if (far_address != nullptr && far_address(pointer, &segment, &offset)) {
    Put16(p, offset);
    Put16(p + 2, segment);
    return;
  }
  const uint64_t bits = reinterpret_cast<uintptr_t>(pointer);
  // Folds a 64-bit address into the 4-byte field. It cannot be turned back into a pointer, and a
  // result of 0 is replaced by 1 so the field is never null.
  const uint32_t handle = static_cast<uint32_t>(bits ^ (bits >> 32));
  Put32(p, handle != 0 ? handle : 1);
}

// ---------------------------------------------------------------------------------------------
// Compressor. Memory: the ring (2^h bytes), the 20-byte header {power, 2^power, 8 zero bytes,
// far pointer to the tables}, then the match tables (2^(power+3) + 44 bytes): a head table of
// 2^power 16-bit positions indexed by a hash of three bytes, and a chain of the previous position
// with the same hash for each of the last `window` positions (window = the smaller of the ring
// and 2^(power+1)). Positions in the tables are the low 16 bits of history positions; every
// candidate is checked against the history before it is used, so stale entries do no harm.

constexpr uint32_t kMaxChain = 48;
constexpr uint32_t kLazyLimit = 32;       // matches this long are taken without looking one byte on
constexpr uint32_t kMaxMatch = 8191;      // the 13-bit length form
constexpr uint32_t kMaxDistance = 65536;  // 4-bit k, k bits, with the biases of powers <= 16
constexpr uint32_t kShortMaxDistance = 511;  // length 2

// Heads take 2^(power+1) bytes and the chain at most 2^(power+2), so both fit: for power 10, 2048
// + 4096 of 8236 bytes.
uint32_t TablesSize(uint32_t power) {
  return (1u << (power + 3)) + 44;
}

// For power 10 and 11 history bits: 2048 + 20 + 8236 = 10304 bytes. ReducerInitCompressorAt also
// uses a result of 0 as its range check.
uint32_t CompressorSize(uint32_t power, uint8_t history_bits) {
  if (power < kReducerMinPower || power > kReducerMaxCompressorPower) return 0;
  if (history_bits < 1 || history_bits > 16) return 0;
  return (1u << history_bits) + kReducerCompressorHeaderSize + TablesSize(power);
}

uint32_t ExpanderSize(uint8_t power) {
  return power > 31 ? 0 : 1u << power;
}

struct Tables {
  uint32_t power;
  uint8_t* heads;  // 2^power 16-bit entries
  uint8_t* chain;  // window 16-bit entries
  uint32_t window_mask;
};

inline uint16_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void Store16(uint8_t* p, uint16_t v) {
  std::memcpy(p, &v, 2);
}

// The state does not keep the power, so it is read back from the header behind the ring and
// checked again, because the table offsets and the hash shift depend on it.
bool TablesOf(const ReducerState& state, Tables* t) {
  const uint8_t* header = state.memory + state.ring_size;
  const uint32_t power = Get32(header);
  if (power < kReducerMinPower || power > kReducerMaxCompressorPower) return false;
  t->power = power;
  t->heads = state.memory + state.ring_size + kReducerCompressorHeaderSize;
  t->chain = t->heads + (2u << power);
  // Both sizes are powers of two, so the window is one too and `window_mask` can index the chain.
  // Power 10 with a 2^16 ring gives a window of 2048 positions.
  const uint32_t window = state.ring_size < (2u << power) ? state.ring_size : (2u << power);
  t->window_mask = window - 1;
  return true;
}

// All three bytes must already be in the ring, so a position can be hashed only once the two after
// it are written. The shift keeps the top `power` bits, which is exactly the range of the head
// table.
inline uint32_t Hash(const uint8_t* ring, uint32_t mask, uint32_t position, uint32_t power) {
  const uint32_t v = ring[position & mask] | (uint32_t{ring[(position + 1) & mask]} << 8) |
                     (uint32_t{ring[(position + 2) & mask]} << 16);
  return (v * 0x9E3779B1u) >> (32 - power);
}

// The old head must be saved in the chain before the new position replaces it. Positions go in by
// rising order, so following the chain from a head normally meets growing distances.
inline void Insert(const Tables& t, const uint8_t* ring, uint32_t mask, uint32_t position) {
  const uint32_t h = Hash(ring, mask, position, t.power);
  Store16(t.chain + 2 * (position & t.window_mask), Load16(t.heads + 2 * h));
  Store16(t.heads + 2 * h, static_cast<uint16_t>(position));
}

// Counts the length code without the match flag; the limits must agree with the forms PutMatch
// writes. Length 12, for example, needs 2 + 3 + 5 = 10 bits.
inline uint32_t LengthCodeBits(uint32_t length) {
  if (length <= 4) return 2;
  if (length <= 11) return 5;
  if (length <= 42) return 10;
  if (length <= 297) return 18;
  return 31;
}

// The distance field of a match of 3 or more: k and the bit count of v, or false when the
// distance cannot be coded with these biases.
inline bool DistanceCode(uint32_t distance, uint32_t count_bias, uint32_t distance_bias,
                         uint32_t* k, uint32_t* bits) {
  // For a = -1 this is distance - 1: distance 300 gives x = 299, n = 8, k = 8, and the low 8 bits
  // are 43. Distance 1 gives 0 and has no code.
  const uint32_t x = distance + distance_bias;
  if (x == 0) return false;
  const uint32_t n = FloorLog2(x);
  if (n + 1 < count_bias || n + 1 - count_bias > 15) return false;
  *k = n + 1 - count_bias;
  *bits = n;
  return true;
}

// Bits a match token takes (0 when it cannot be coded).
inline uint32_t MatchBits(uint32_t length, uint32_t distance, uint32_t count_bias,
                          uint32_t distance_bias) {
  // The short form has its own distance code, free of the biases. At distance 300 it costs 6 + 8 =
  // 14 bits, against 18 for two literals.
  if (length == 2) {
    if (distance < 2 || distance > kShortMaxDistance) return 0;
    return 1 + 2 + 3 + FloorLog2(distance);
  }
  uint32_t k = 0, bits = 0;
  if (!DistanceCode(distance, count_bias, distance_bias, &k, &bits)) return 0;
  return 1 + LengthCodeBits(length) + 4 + bits;
}

// The match must have passed MatchBits, since the result of DistanceCode is not checked here. The
// fields must follow the order in which ReadToken takes them: length 20 goes out as 3, then 7,
// then 20 - 12 = 8.
void PutMatch(BitWriter* w, uint32_t length, uint32_t distance, uint32_t count_bias,
              uint32_t distance_bias) {
  Put(w, 1, 1);
  if (length == 2) {
    const uint32_t n = FloorLog2(distance);  // k + 1
    Put(w, 0, 2);
    Put(w, n - 1, 3);
    Put(w, distance & ((1u << n) - 1), n);
    return;
  }
  if (length <= 4) {
    Put(w, length - 2, 2);
  } else {
    Put(w, 3, 2);
    if (length <= 11) {
      Put(w, length - 5, 3);
    } else {
      Put(w, 7, 3);
      if (length <= 42) {
        Put(w, length - 12, 5);
      } else {
        Put(w, 31, 5);
        if (length <= 297) {
          Put(w, length - 43, 8);
        } else {
          Put(w, 255, 8);
          Put(w, length, 13);
        }
      }
    }
  }
  uint32_t k = 0, bits = 0;
  DistanceCode(distance, count_bias, distance_bias, &k, &bits);
  Put(w, k, 4);
  Put(w, (distance + distance_bias) & ((1u << bits) - 1), bits);
}

uint32_t InitCompressor(ReducerState* state, uint32_t power, uint32_t history_bits, void* memory,
                        uint32_t /*parameter*/) {
  return ReducerInitCompressorAt(nullptr, state, power, history_bits, memory);
}

// Codes history positions `start` up to `end`, which must already be in the ring. In the state
// only `history` changes; moving the start position and the counter is left to the caller. An
// empty payload gives a two-byte block of zero tokens.
uint32_t Compress(ReducerState* state, OutBuf* buffer, uint32_t start, uint32_t end,
                  uint32_t /*counter*/) {
  if (buffer == nullptr) return 0;
  if (state == nullptr || state->ring_size == 0 || state->memory == nullptr ||
      buffer->data == nullptr) {
    buffer->length = 0;
    return 0;
  }
  // Unsigned subtraction stays right when the positions wrap between `start` and `end`.
  const uint32_t n = end - start;
  const uint32_t capacity = buffer->capacity;
  Tables t;
  if (capacity < kReducerBlockHeaderSize || n > state->ring_size || !TablesOf(*state, &t)) {
    buffer->length = 0;
    return 0;
  }
  const uint8_t* ring = state->memory;
  const uint32_t mask = state->ring_mask;
  const uint32_t ring_size = state->ring_size;
  const uint32_t history = state->history;
  const uint32_t a = state->distance_bias;
  const uint32_t b = state->count_bias;
  uint8_t* out = buffer->data;

  // The last two positions of the previous call could not be hashed then (their three bytes
  // were not all written); they can now.
  for (uint32_t back = 2; back >= 1; --back) {
    // The three tests ask that the position was ever written, that this payload has not
    // overwritten it, and that its third byte, at payload offset 2 - back, now exists. A payload
    // of one byte thus completes only start - 2.
    if (history >= back && n + back <= ring_size && 2 - back < n) {
      Insert(t, ring, mask, start - back);
    }
  }

  // The longest usable match at offset `at` of the payload (0: code a literal).
  const uint32_t window = t.window_mask + 1;
  auto find = [&](uint32_t at, uint32_t* distance) -> uint32_t {
    const uint32_t i = start + at;
    const uint32_t avail = n - at;
    // The hash needs three bytes, so the last two offsets of a payload cannot start a match.
    if (avail < 3) return 0;
    // With a ring of 2048, a payload of 500 and `at` = 100, 400 payload bytes from here on are
    // already in the ring, so distances up to 1648 still reach intact history.
    uint32_t max_distance = ring_size - (n - at);  // older bytes the payload has not overwritten
    if (max_distance > at + history) max_distance = at + history;
    // Chain slots are reused after `window` positions, so links further back are no longer
    // reliable.
    if (max_distance > window) max_distance = window;
    if (max_distance > kMaxDistance) max_distance = kMaxDistance;
    const uint32_t limit = avail < kMaxMatch ? avail : kMaxMatch;
    uint32_t best_length = 0, best_distance = 0;
    uint32_t candidate = Load16(t.heads + 2 * Hash(ring, mask, i, t.power));
    uint32_t previous = 0;
    for (uint32_t step = 0; step < kMaxChain; ++step) {
      // Only 16 bits of the position are stored, so the distance is rebuilt modulo 2^16: position
      // 70000 and candidate 4000 give 464. Equal low bits can only mean a full 65536 back.
      uint32_t d = (i - candidate) & 0xFFFF;
      if (d == 0) d = 0x10000;
      // A distance that does not grow means a reused or self-linked slot; stopping here keeps the
      // walk from circling.
      if (d <= previous || d > max_distance) break;
      previous = d;
      // Distance 1 has no code. The byte at offset `best_length` is compared first, because a
      // candidate that differs there cannot beat the best match so far.
      if (d >= 2 && ring[(i - d + best_length) & mask] == ring[(i + best_length) & mask]) {
        uint32_t length = 0;
        // Real bytes are compared, so hash collisions and stale entries cost time but cannot yield
        // a wrong match. The source may run into the payload itself, giving an overlapping match.
        while (length < limit && ring[(i - d + length) & mask] == ring[(i + length) & mask]) {
          ++length;
        }
        if (length > best_length && (length > 2 || d <= kShortMaxDistance)) {
          best_length = length;
          best_distance = d;
          if (length == limit) break;
        }
      }
      candidate = Load16(t.chain + 2 * (candidate & t.window_mask));
    }
    // A best length of 1, or a match without a code, turns into a literal.
    if (best_length < 2 || MatchBits(best_length, best_distance, b, a) == 0) return 0;
    *distance = best_distance;
    return best_length;
  };
  uint32_t inserted = 0;  // payload offsets below this are in the tables
  auto insert_to = [&](uint32_t to) {
    for (; inserted < to; ++inserted) {
      // The last two offsets lack a third byte and are passed over; the next call picks them up.
      if (inserted + 2 < n) Insert(t, ring, mask, start + inserted);
    }
  };

  // A capacity of 1024 leaves 1014 bytes for tokens; 10 or less leaves none, so any non-empty
  // payload goes stored.
  const uint32_t token_room = capacity > kReducerTokenSlack + kReducerBlockHeaderSize
                                  ? capacity - kReducerTokenSlack - kReducerBlockHeaderSize
                                  : 0;
  BitWriter w{out + kReducerBlockHeaderSize, 0, 0, 0};
  uint32_t tokens = 0;
  uint32_t r = 0;  // bytes coded so far
  bool fits = true;
  uint32_t distance = 0;
  uint32_t length = find(0, &distance);
  while (r < n) {
    // A match one byte later that is longer wins over this one (one literal in between).
    uint32_t next_distance = 0, next_length = 0;
    if (length >= 3 && length < kLazyLimit && r + 1 < n) {
      // Offset r has to enter the tables before r + 1 is searched, to keep insertions in order.
      // `inserted` makes sure the later insert_to(r) does not add it twice.
      insert_to(r + 1);
      next_length = find(r + 1, &next_distance);
      if (next_length <= length) next_length = 0;
    }
    const bool literal = length == 0 || next_length != 0;
    const uint32_t cost = literal ? 9 : MatchBits(length, distance, b, a);
    // Tested before writing, with the bit count rounded up: 10 bytes and 3 bits plus a 9-bit
    // literal need 12 bytes. The token limit keeps bit 15 of the header clear, which would
    // otherwise mark a stored block.
    if (tokens == kReducerMaxTokens || w.bytes + (w.bits + cost + 7) / 8 > token_room) {
      fits = false;
      break;
    }
    if (literal) {
      // The shift puts the 0 flag in the lowest bit, so flag and byte go out in one call.
      Put(&w, uint32_t{ring[(start + r) & mask]} << 1, 9);
    } else {
      PutMatch(&w, length, distance, b, a);
    }
    ++tokens;
    r += literal ? 1 : length;
    if (w.bytes + (w.bits + 7) / 8 > n) {  // longer than the raw bytes: it goes stored
      fits = false;
      break;
    }
    insert_to(r);
    if (next_length != 0) {
      // The longer match found at r + 1 is carried over rather than searched again, and may itself
      // give way to one a byte later.
      length = next_length;
      distance = next_distance;
    } else {
      length = r < n ? find(r, &distance) : 0;
    }
  }

  if (fits) {
    // The unused high bits of the last byte are zero.
    if (w.bits > 0) w.out[w.bytes++] = static_cast<uint8_t>(w.acc);
    if (w.bytes <= n) {
      Put16(out, static_cast<uint16_t>(tokens));
      buffer->length = static_cast<uint16_t>(kReducerBlockHeaderSize + w.bytes);
      const uint64_t grown = uint64_t{history} + n;
      state->history = grown > ring_size ? ring_size : static_cast<uint32_t>(grown);
      return n;
    }
  }
  // A stored block of as many raw bytes as fit.
  uint32_t stored = n;
  // When the payload does not fit, only its start is sent: 2048 bytes into a capacity of 1024
  // store 1022, and the caller must compress the rest from the new start.
  if (stored > capacity - kReducerBlockHeaderSize) stored = capacity - kReducerBlockHeaderSize;
  if (stored > kReducerMaxStored) stored = kReducerMaxStored;
  // Stored bytes still become history on both sides, so they must be findable by later matches.
  insert_to(stored);
  const uint32_t index = start & mask;
  // The source may pass the ring's end: in a 2048-byte ring, index 2000 and 100 bytes copy 48,
  // then 52 from the ring's start.
  const uint32_t first = stored < ring_size - index ? stored : ring_size - index;
  std::memcpy(out + kReducerBlockHeaderSize, ring + index, first);
  std::memcpy(out + kReducerBlockHeaderSize + first, ring, stored - first);
  // The count is at most 0x7FFF, so its complement always has bit 15 set: 100 bytes give 0xFF9B.
  Put16(out, static_cast<uint16_t>(~stored));
  buffer->length = static_cast<uint16_t>(kReducerBlockHeaderSize + stored);
  const uint64_t grown = uint64_t{history} + stored;
  state->history = grown > ring_size ? ring_size : static_cast<uint32_t>(grown);
  return stored;
}

// ---------------------------------------------------------------------------------------------
// Expander.

uint32_t InitExpander(ReducerState* state, uint32_t power, void* memory, uint32_t value) {
  if (state == nullptr) return value;
  *state = ReducerState{};
  state->start_value = value;
  // Returning with `ring_size` still 0 is what makes Expand refuse each block. The ring is not
  // cleared on success either; `history` = 0 keeps matches from reaching its old contents.
  if (memory == nullptr || power > 31) return value;
  SetBiases(state, power);
  state->memory = static_cast<uint8_t*>(memory);
  state->ring_size = 1u << power;
  state->ring_mask = state->ring_size - 1;
  return value;
}

// The write position is a wrapping count and can itself equal the failure value, so callers must
// detect a refusal by comparing with the state's position, not with a constant.
uint32_t Refused(const ReducerState& state) {
  return state.write_position == kReducerExpandFailed ? 0 : kReducerExpandFailed;
}

// Tokens are written straight into the ring, and the positions are committed only after the last
// one. A refusal midway therefore leaves the positions alone but may already have overwritten old
// history.
uint32_t Expand(const uint8_t* data, uint32_t length, ReducerState* state) {
  if (state == nullptr) return kReducerExpandFailed;
  const uint32_t ring_size = state->ring_size;
  if (ring_size == 0 || state->memory == nullptr || data == nullptr ||
      length < kReducerBlockHeaderSize) {
    return Refused(*state);
  }
  const uint32_t unread = state->write_position - state->read_position;
  if (unread > ring_size) return Refused(*state);
  // Bytes not yet fetched by ReadExpanded must survive, so only the rest of the ring may be
  // written.
  const uint32_t room = ring_size - unread;
  uint8_t* ring = state->memory;
  const uint32_t mask = state->ring_mask;
  const uint32_t position = state->write_position;
  const uint32_t header = data[0] | (uint32_t{data[1]} << 8);
  uint32_t produced = 0;
  if (header & kReducerStoredBit) {
    const uint32_t count = ~header & 0xFFFF;
    if (count > ring_size || count > length - kReducerBlockHeaderSize || count > room) {
      return Refused(*state);
    }
    const uint32_t index = position & mask;
    const uint32_t first = count < ring_size - index ? count : ring_size - index;
    std::memcpy(ring + index, data + kReducerBlockHeaderSize, first);
    std::memcpy(ring, data + kReducerBlockHeaderSize + first, count - first);
    produced = count;
  } else {
    BitReader reader{data + kReducerBlockHeaderSize, data + kReducerBlockHeaderSize, data + length,
                     0, 0};
    // Held in 64 bits so that adding `produced` cannot wrap; matches may reach into what this same
    // block has already produced.
    const uint64_t history = state->history;
    const uint32_t a = state->distance_bias;
    const uint32_t b = state->count_bias;
    Token token;
    for (uint32_t n = 0; n < header; ++n) {
      if (!ReadToken(&reader, b, a, &token)) return Refused(*state);
      if (!token.match) {
        if (produced >= room) return Refused(*state);
        ring[(position + produced) & mask] = token.literal;
        ++produced;
        continue;
      }
      const uint32_t distance = token.distance;
      // `produced` never exceeds `room`, so the subtraction cannot wrap.
      if (token.length > room - produced || distance == 0 || distance > ring_size ||
          distance > history + produced) {
        return Refused(*state);
      }
      const uint32_t length = token.length;
      const uint32_t to = (position + produced) & mask;
      const uint32_t from = (position + produced - distance) & mask;
      if (to + length <= ring_size && from + length <= ring_size) {
        // Both ranges lie within the ring unbroken here; memcpy also needs them to be disjoint. A
        // distance of 3 with length 10 overlaps and repeats three bytes.
        if (from + length <= to || to + length <= from) {
          std::memcpy(ring + to, ring + from, length);
        } else {  // overlapping: byte by byte, so recent bytes repeat
          for (uint32_t j = 0; j < length; ++j) ring[to + j] = ring[from + j];
        }
      } else {
        for (uint32_t j = 0; j < length; ++j) ring[(to + j) & mask] = ring[(from + j) & mask];
      }
      produced += length;
    }
  }
  state->write_position = position + produced;
  const uint64_t grown = uint64_t{state->history} + produced;
  state->history = grown > ring_size ? ring_size : static_cast<uint32_t>(grown);
  return state->write_position;
}

// The spans point into the ring itself. Reading frees their room, so the caller must use them
// before the next Expand, which may write over them. With a null argument nothing is consumed.
uint16_t ReadExpanded(ReducerState* state, const uint8_t** spans, uint32_t* lengths) {
  if (spans != nullptr) spans[0] = spans[1] = nullptr;
  if (lengths != nullptr) lengths[0] = lengths[1] = 0;
  if (state == nullptr || spans == nullptr || lengths == nullptr) return 0;
  const uint32_t n = state->write_position - state->read_position;
  if (n == 0) return 0;
  if (n > state->ring_size) {
    state->write_position = state->read_position;
    return kReducerReadOverflow;
  }
  const uint32_t index = state->read_position & state->ring_mask;
  const uint32_t first = n < state->ring_size - index ? n : state->ring_size - index;
  spans[0] = state->memory + index;
  lengths[0] = first;
  uint16_t count = 1;
  if (first < n) {
    spans[1] = state->memory;
    lengths[1] = n - first;
    count = 2;
  }
  state->read_position = state->write_position;
  state->counter += n;
  return count;
}

// Filled by position, so the order must match the members of ReducerApi.
const ReducerApi kApi = {InitCompressor, InitExpander, CompressorSize, ExpanderSize,
                         Compress,       Expand,       ReadExpanded};

}  // namespace

uint32_t ReducerInitCompressorAt(FarAddressOf far_address, ReducerState* state, uint32_t power,
                                 uint32_t history_bits, void* memory) {
  if (state == nullptr) return 0;
  *state = ReducerState{};
  // Checked before the cast to 8 bits, which would otherwise turn 267 into an acceptable 11.
  if (memory == nullptr || history_bits > 255) return 0;
  if (CompressorSize(power, static_cast<uint8_t>(history_bits)) == 0) return 0;
  uint8_t* bytes = static_cast<uint8_t*>(memory);
  const uint32_t ring = 1u << history_bits;
  state->start_value = ring / 2;
  SetBiases(state, power);
  state->memory = bytes;
  state->ring_size = ring;
  state->ring_mask = ring - 1;
  state->counter = ring / 2;
  uint8_t* header = bytes + ring;
  Put32(header, power);
  Put32(header + 4, 1u << power);
  std::memset(header + 8, 0, 8);
  uint8_t* tables = header + kReducerCompressorHeaderSize;
  PutPointer(header + 16, tables, far_address);
  // Zeroed entries look like position 0; find's distance limits and byte comparison sort them out.
  std::memset(tables, 0, TablesSize(power));
  return ring / 2;
}

const ReducerApi* ReducerTable() {
  return &kApi;
}

// Needed before each new block, since the header is read only while `header_read` is 0.
void ReducerBlockScanReset(ReducerBlockScan* scan) {
  *scan = ReducerBlockScan{};
}

// Measures as far as the bytes allow and keeps its place between calls. `length` is written only
// when the block is complete.
ReducerScanResult ReducerBlockScanStep(ReducerBlockScan* scan, const uint8_t* data, uint32_t size,
                                       uint32_t count_bias, uint32_t max_length, uint32_t* length) {
  if (!scan->header_read) {
    if (size < kReducerBlockHeaderSize) {
      return max_length < kReducerBlockHeaderSize ? kReducerScanTooLong : kReducerScanMore;
    }
    const uint32_t header = data[0] | (uint32_t{data[1]} << 8);
    scan->header_read = 1;
    if (header & kReducerStoredBit) {
      // At least 2 even for an empty stored block, so a non-zero `length` also marks the block as
      // stored on later calls.
      scan->length = kReducerBlockHeaderSize + (~header & 0xFFFF);
    } else {
      scan->length = 0;
      scan->tokens_left = header;
      scan->bit = 8 * kReducerBlockHeaderSize;
    }
  }
  if (scan->length != 0) {
    if (scan->length > max_length) return kReducerScanTooLong;
    if (size < scan->length) return kReducerScanMore;
    *length = scan->length;
    return kReducerScanDone;
  }
  // This range matches powers up to 31 and keeps the distance field at 30 bits or fewer, within
  // what Need and Take handle.
  if (count_bias < 1 || count_bias > 16) return kReducerScanTooLong;
  const uint32_t available = size < max_length ? size : max_length;
  if (scan->bit > available * 8) return kReducerScanMore;
  // Resumes at the byte holding the first unmeasured bit, then drops the bits already used: bit 29
  // starts at byte 3 and skips 5.
  BitReader reader{data, data + scan->bit / 8, data + available, 0, 0};
  if (scan->bit % 8 != 0) {
    Need(&reader, scan->bit % 8);
    Take(&reader, scan->bit % 8);
  }
  Token token;
  while (scan->tokens_left > 0) {
    // The distance bias is passed as 0 because only the token's size matters here; distances are
    // checked in Expand.
    if (!ReadToken(&reader, count_bias, 0, &token)) {
      // With `max_length` bytes already at hand, more input could not complete the block within
      // the limit.
      return size >= max_length ? kReducerScanTooLong : kReducerScanMore;
    }
    --scan->tokens_left;
    // Advanced only past whole tokens, so one cut off by the end of the data is read again from
    // its first bit on the next call.
    scan->bit = BitPosition(reader);
  }
  *length = (scan->bit + 7) / 8;
  // The length is rounded up to whole bytes, as the next block starts on a byte boundary: 29 bits
  // make 4 bytes.
  return kReducerScanDone;
}
