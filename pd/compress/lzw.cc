// The LZW coder of the compression driver (see pd/lzw.h for the bit stream).
#include "pd/lzw.h"

namespace {

constexpr uint16_t kStartThreshold = 2;
constexpr uint16_t kStartWidth = 2;
constexpr uint16_t kByteBits = 9;

// Counts one more code; the width grows when the codes outgrow the threshold.
template <typename State>
void CountCode(State* state) {
  ++state->next_code;
  if (state->next_code - 255 > state->threshold) {
    state->threshold = static_cast<uint16_t>(state->threshold * 2);
    ++state->width;
  }
}

template <typename State>
void ResetCounters(State* state) {
  state->threshold = kStartThreshold;
  state->width = kStartWidth;
  state->next_code = kLzwFirstCode;
}

// Bits into bytes, most significant first, refusing to pass the room it was given.
class BitWriter {
 public:
  BitWriter(uint8_t* out, uint16_t capacity) : out_(out), capacity_(capacity) {}

  bool Put(uint32_t value, uint16_t bits) {
    bits_ = (bits_ << bits) | value;
    count_ = static_cast<uint16_t>(count_ + bits);
    while (count_ >= 8) {
      if (at_ == capacity_) return false;
      count_ = static_cast<uint16_t>(count_ - 8);
      out_[at_++] = static_cast<uint8_t>(bits_ >> count_);
    }
    return true;
  }
  // Fills the last byte up with 0 bits.
  bool Finish() { return count_ == 0 || Put(0, static_cast<uint16_t>(8 - count_)); }
  uint16_t written() const { return at_; }

 private:
  uint8_t* out_;
  uint16_t capacity_;
  uint16_t at_ = 0;
  uint32_t bits_ = 0;
  uint16_t count_ = 0;
};

bool PutCode(BitWriter* writer, uint16_t code, uint16_t width) {
  if (code < kLzwFirstCode) return writer->Put(code, kByteBits);
  const uint32_t mask = (1u << width) - 1;
  return writer->Put((255u - code) & mask, width);
}

// Bits out of bytes, most significant first.
class BitReader {
 public:
  BitReader(const uint8_t* in, uint16_t length) : in_(in), length_(length) {}

  // True when only the 0 fill of the last byte is left (or nothing).
  bool AtEnd() {
    Fill();
    return at_ == length_ && count_ < 8 && (bits_ & ((1u << count_) - 1)) == 0;
  }
  // The next `bits` bits (at most 16); false when the stream has fewer.
  bool Take(uint16_t bits, uint32_t* value) {
    Fill();
    if (count_ < bits) return false;
    count_ = static_cast<uint16_t>(count_ - bits);
    *value = (bits_ >> count_) & ((1u << bits) - 1);
    return true;
  }

 private:
  void Fill() {
    while (count_ <= 24 && at_ < length_) {
      bits_ = (bits_ << 8) | in_[at_++];
      count_ = static_cast<uint16_t>(count_ + 8);
    }
  }

  const uint8_t* in_;
  uint16_t length_;
  uint16_t at_ = 0;
  uint32_t bits_ = 0;
  uint16_t count_ = 0;
};

// Reads one code in the current width: a byte value or a dictionary code.
bool TakeCode(BitReader* reader, uint16_t width, uint16_t* code) {
  uint32_t marker = 0;
  uint32_t rest = 0;
  if (!reader->Take(1, &marker)) return false;
  if (marker == 0) {
    if (!reader->Take(kByteBits - 1, &rest)) return false;
    *code = static_cast<uint16_t>(rest);
    return true;
  }
  const uint16_t low_bits = static_cast<uint16_t>(width - 1);
  if (!reader->Take(low_bits, &rest)) return false;
  // The field is 255 - c in `width` bits with its top bit set, so c - 256 is the complement of
  // the bits below the top one.
  *code = static_cast<uint16_t>(kLzwFirstCode + (~rest & ((1u << low_bits) - 1)));
  return true;
}

}  // namespace

void LzwCompressorInit(LzwCompressor* state, LzwHashEntry* table) {
  state->table = table;
  LzwCompressorReset(state);
}

void LzwExpanderInit(LzwExpander* state, LzwExpandEntry* table, uint8_t* stack) {
  state->table = table;
  state->stack = stack;
  LzwExpanderReset(state);
}

void LzwCompressorReset(LzwCompressor* state) {
  for (uint16_t i = 0; i < kLzwHashEntries; ++i) state->table[i].code = kLzwEmptyCode;
  ResetCounters(state);
}

void LzwExpanderReset(LzwExpander* state) {
  ResetCounters(state);
}

Status LzwCompress(LzwCompressor* state, const uint8_t* in, uint16_t length, uint8_t* out,
                   uint16_t capacity, uint16_t* written) {
  *written = 0;
  if (state->next_code == kLzwCodeLimit - 1) LzwCompressorReset(state);
  if (length == 0) return STATUS_SUCCESS;
  BitWriter writer(out, capacity);
  uint16_t string = in[0];
  for (uint16_t i = 1; i < length; ++i) {
    const uint8_t byte = in[i];
    // The hash of (string, byte) reduced into the table; the step is never 0 and the table's
    // size is prime, so the probes visit every entry, and the table is never full (it holds at
    // most 1792 of its 2521 entries).
    uint16_t h = static_cast<uint16_t>(((byte << 3) ^ string) % kLzwHashEntries);
    const uint16_t step = h == 0 ? 1 : static_cast<uint16_t>(kLzwHashEntries - h);
    LzwHashEntry* entry = &state->table[h];
    while (entry->code != kLzwEmptyCode && (entry->prefix != string || entry->character != byte)) {
      h = h >= step ? static_cast<uint16_t>(h - step)
                    : static_cast<uint16_t>(h + kLzwHashEntries - step);
      entry = &state->table[h];
    }
    if (entry->code != kLzwEmptyCode) {
      string = entry->code;
      continue;
    }
    if (!PutCode(&writer, string, state->width)) {
      LzwCompressorReset(state);
      return ERR_BUFFER_TOO_SMALL;
    }
    entry->prefix = string;
    entry->character = byte;
    entry->code = state->next_code;
    CountCode(state);
    if (state->next_code == kLzwCodeLimit) LzwCompressorReset(state);
    string = byte;
  }
  if (!PutCode(&writer, string, state->width) || !writer.Finish()) {
    LzwCompressorReset(state);
    return ERR_BUFFER_TOO_SMALL;
  }
  *written = writer.written();
  return STATUS_SUCCESS;
}

Status LzwExpand(LzwExpander* state, const uint8_t* in, uint16_t length, uint8_t* out,
                 uint16_t capacity, uint16_t* written) {
  *written = 0;
  if (state->next_code == kLzwCodeLimit - 1) LzwExpanderReset(state);
  BitReader reader(in, length);
  uint16_t at = 0;
  bool have_previous = false;  // a code was read before in this buffer
  uint16_t previous = 0;
  while (!reader.AtEnd()) {
    // The entry the compressor made after the previous code: its last byte is the first byte of
    // the string read now.
    uint16_t pending = kLzwEmptyCode;
    if (have_previous) {
      pending = state->next_code;
      state->table[pending - kLzwFirstCode].prefix = previous;
      CountCode(state);
      if (state->next_code == kLzwCodeLimit) {
        LzwExpanderReset(state);
        pending = kLzwEmptyCode;
      }
    }
    uint16_t code = 0;
    if (!TakeCode(&reader, state->width, &code) || code >= state->next_code) {
      LzwExpanderReset(state);
      return ERR_BUFFER_TOO_SMALL;
    }
    // The string's bytes onto the stack, last first. The code just entered (pending) stands for
    // the previous string and its own first byte; that byte is patched in once the chain's first
    // byte is known.
    uint16_t depth = 0;
    uint16_t walk = code;
    while (walk >= kLzwFirstCode && depth < kLzwStackSize - 1) {
      const LzwExpandEntry& entry = state->table[walk - kLzwFirstCode];
      state->stack[depth++] = entry.character;
      walk = entry.prefix;
    }
    if (walk >= kLzwFirstCode || depth + 1 > capacity - at) {
      LzwExpanderReset(state);
      return ERR_BUFFER_TOO_SMALL;
    }
    const uint8_t first = static_cast<uint8_t>(walk);
    state->stack[depth++] = first;
    if (pending != kLzwEmptyCode) {
      state->table[pending - kLzwFirstCode].character = first;
      if (code == pending) state->stack[0] = first;
    }
    while (depth > 0) out[at++] = state->stack[--depth];
    previous = code;
    have_previous = true;
  }
  *written = at;
  return STATUS_SUCCESS;
}
