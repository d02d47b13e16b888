// The chunk compressions of the bitmap orders.
#include "display/pnchunks.h"

#include <cstring>

#include "display/pnbitmap.h"

namespace {

// Output bounded by its room: every run is cut to what is left, so no write passes the end.
class ByteOut {
 public:
  ByteOut(uint8_t* out, uint32_t room) : out_(out), room_(room) {}
  void Fill(uint8_t value, uint32_t count) {
    const uint32_t take = Take(count);
    std::memset(out_ + length_, value, take);
    length_ += take;
  }
  void Put(uint8_t value) { Fill(value, 1); }
  PnChunkDecoded Result() const { return {length_, cut_}; }

 private:
  uint32_t Take(uint32_t count) {
    const uint32_t left = room_ - length_;
    if (count <= left) return count;
    cut_ = true;
    return left;
  }
  uint8_t* out_;
  uint32_t room_;
  uint32_t length_ = 0;
  bool cut_ = false;
};

// Nibbles packed high first into a bounded output.
class NibbleOut {
 public:
  NibbleOut(uint8_t* out, uint32_t room) : out_(out), room_(room) {}
  void Put(uint8_t nibble) {
    const uint32_t byte = nibbles_ / 2;
    if (byte >= room_) {
      cut_ = true;
      return;
    }
    if (nibbles_ % 2 == 0) {
      out_[byte] = static_cast<uint8_t>(nibble << 4);
    } else {
      out_[byte] = static_cast<uint8_t>(out_[byte] | (nibble & 0x0F));
    }
    ++nibbles_;
  }
  PnChunkDecoded Result() const { return {(nibbles_ + 1) / 2, cut_}; }

 private:
  uint8_t* out_;
  uint32_t room_;
  uint32_t nibbles_ = 0;
  bool cut_ = false;
};

// Reads fields of 1 to 8 bits, most significant bits first.
class BitIn {
 public:
  BitIn(const uint8_t* in, uint32_t length) : in_(in), bits_(uint64_t{length} * 8) {}
  bool Has(unsigned bits) const { return bits_ - at_ >= bits; }
  uint8_t Take(unsigned bits) {
    uint32_t value = 0;
    for (unsigned i = 0; i < bits; ++i, ++at_) {
      value = (value << 1) | ((in_[at_ / 8] >> (7 - at_ % 8)) & 1u);
    }
    return static_cast<uint8_t>(value);
  }

 private:
  const uint8_t* in_;
  uint64_t bits_;
  uint64_t at_ = 0;
};

// The indices of a packed chunk into `out` (ByteOut or NibbleOut): `table` has the selector's
// entries.
template <typename Out>
void Unpack(uint8_t selector, BitIn& in, const uint8_t* table, bool four_bit, Out& out) {
  const PnPackedForm form = kPnPackedForms[selector];
  // A literal byte: its two nibbles from the stream, one pixel of a byte or two of nibbles.
  const auto literal = [&]() {
    const uint8_t high = in.Take(4);
    const uint8_t low = in.Take(4);
    if (four_bit) {
      out.Put(high);
      out.Put(low);
    } else {
      out.Put(static_cast<uint8_t>((high << 4) | low));
    }
  };
  while (in.Has(form.bits)) {
    const uint8_t code = in.Take(form.bits);
    if (selector != kPnPackedEscapes || code < form.entries) {
      out.Put(table[code]);
      continue;
    }
    uint32_t count = 1;
    if (code == kPnPackedLiterals) {
      if (!in.Has(4)) return;
      const uint8_t n = in.Take(4);
      if (n < 8) {
        count = n + 1u;
      } else {
        if (!in.Has(4)) return;
        count = ((uint32_t{n} & 7) << 4 | in.Take(4)) + 9;
      }
    }
    for (uint32_t i = 0; i < count; ++i) {
      if (!in.Has(8)) return;
      literal();
    }
  }
}

}  // namespace

PnChunkDecoded PnDecodeRunLength(const uint8_t* in, uint32_t length, uint8_t* out, uint32_t room) {
  ByteOut o(out, room);
  uint32_t i = 0;
  while (i < length) {
    const uint8_t b = in[i++];
    if (b != kPnRunEscape || i == length) {
      o.Put(b);
      continue;
    }
    const uint8_t c = in[i++];
    if (c == kPnRunLiteralEscape) {
      o.Put(kPnRunEscape);
      continue;
    }
    // Bits 5-7 of the control byte choose the run's value and whether its count is long.
    const bool long_count = (c & 0x20) != 0;
    uint32_t count = (c & 0x1Fu) + 2;
    if (long_count) {
      if (i == length) break;
      count = ((c & 0x1Fu) << 8) | in[i++];
    }
    uint8_t value;
    if (c < 0x40) {
      if (i == length) break;
      value = in[i++];
    } else {
      value = c < 0x80 ? 0x00 : 0xFF;
    }
    o.Fill(value, count);
  }
  return o.Result();
}

PnChunkDecoded PnDecodePackedIndex(uint8_t selector, bool four_bit, const uint8_t* in,
                                   uint32_t length, uint8_t* out, uint32_t room) {
  if (selector < 1 || selector > kPnPackedEscapes) return {0, false};
  const PnPackedForm form = kPnPackedForms[selector];
  const uint32_t table_bytes = four_bit ? form.entries / 2u : form.entries;
  if (length < table_bytes) return {0, false};
  uint8_t table[16];
  for (uint32_t e = 0; e < form.entries; ++e) {
    table[e] =
        four_bit ? static_cast<uint8_t>(e % 2 == 0 ? in[e / 2] >> 4 : in[e / 2] & 0x0F) : in[e];
  }
  BitIn bits(in + table_bytes, length - table_bytes);
  if (four_bit) {
    NibbleOut o(out, room);
    Unpack(selector, bits, table, true, o);
    return o.Result();
  }
  ByteOut o(out, room);
  Unpack(selector, bits, table, false, o);
  return o.Result();
}
