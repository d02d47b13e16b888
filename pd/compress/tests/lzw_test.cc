// The LZW coder bit by bit: streams written by hand from the coder's rules (9-bit byte values,
// dictionary codes as 255 - c in the current width, 0 fill), the dictionary living on across
// buffers and emptied at 2048 and at a buffer's start at 2047, and the expander's refusals.
#include "pd/lzw.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// "0010 0000 1..." (spaces ignored) into bytes, the last one filled up with 0 bits.
Bytes Bits(const std::string& bits) {
  Bytes out;
  int count = 0;
  for (char c : bits) {
    if (c == ' ') continue;
    if (count % 8 == 0) out.push_back(0);
    if (c == '1') out.back() = static_cast<uint8_t>(out.back() | (0x80 >> (count % 8)));
    ++count;
  }
  return out;
}

// A byte value as the stream writes it: 0, then its 8 bits.
std::string ByteBits(uint8_t b) {
  std::string s = "0";
  for (int i = 7; i >= 0; --i) s += ((b >> i) & 1) ? '1' : '0';
  return s + " ";
}

// Bytes whose neighbouring pairs never repeat, starting "AB": the compressor finds no string
// longer than one byte, writes every byte as a byte value and enters one code per byte but the
// last.
Bytes DistinctPairs(size_t n) {
  std::vector<bool> used(65536);
  Bytes out = {'A', 'B'};
  used['A' * 256 + 'B'] = true;
  while (out.size() < n) {
    const uint8_t last = out.back();
    int next = 0;
    while (used[last * 256 + next]) ++next;
    used[last * 256 + next] = true;
    out.push_back(static_cast<uint8_t>(next));
  }
  return out;
}

std::string AllByteBits(const Bytes& bytes) {
  std::string s;
  for (uint8_t b : bytes) s += ByteBits(b);
  return s;
}

class Compressor {
 public:
  Compressor() : table_(kLzwHashEntries) { LzwCompressorInit(&state_, table_.data()); }
  Status Run(const Bytes& in, Bytes* out, size_t capacity) {
    out->assign(capacity, 0xEE);
    uint16_t written = 0xEEEE;
    const Status status = LzwCompress(&state_, in.data(), static_cast<uint16_t>(in.size()),
                                      out->data(), static_cast<uint16_t>(capacity), &written);
    out->resize(written);
    return status;
  }
  Bytes Run(const Bytes& in) {
    Bytes out;
    EXPECT_EQ(Run(in, &out, in.size() * 2 + 8), STATUS_SUCCESS);
    return out;
  }
  LzwCompressor& state() { return state_; }

 private:
  std::vector<LzwHashEntry> table_;
  LzwCompressor state_{};
};

class Expander {
 public:
  Expander() : table_(kLzwExpandEntries), stack_(kLzwStackSize) {
    LzwExpanderInit(&state_, table_.data(), stack_.data());
  }
  Status Run(const Bytes& in, Bytes* out, size_t capacity = 65535) {
    out->assign(capacity, 0xEE);
    uint16_t written = 0xEEEE;
    const Status status = LzwExpand(&state_, in.data(), static_cast<uint16_t>(in.size()),
                                    out->data(), static_cast<uint16_t>(capacity), &written);
    out->resize(written);
    return status;
  }
  Bytes Run(const Bytes& in) {
    Bytes out;
    EXPECT_EQ(Run(in, &out), STATUS_SUCCESS);
    return out;
  }
  LzwExpander& state() { return state_; }

 private:
  std::vector<LzwExpandEntry> table_;
  std::vector<uint8_t> stack_;
  LzwExpander state_{};
};

// Compresses each buffer in turn and checks its stream against the one written by hand; a second
// coder expands the streams back, keeping the same count of codes.
void ExpectStreams(const std::vector<std::pair<Bytes, std::string>>& buffers) {
  Compressor compressor;
  Expander expander;
  for (size_t i = 0; i < buffers.size(); ++i) {
    SCOPED_TRACE("buffer " + std::to_string(i));
    const Bytes stream = compressor.Run(buffers[i].first);
    EXPECT_EQ(stream, Bits(buffers[i].second));
    EXPECT_EQ(expander.Run(stream), buffers[i].first);
    EXPECT_EQ(expander.state().next_code, compressor.state().next_code);
    EXPECT_EQ(expander.state().width, compressor.state().width);
  }
}

TEST(LzwStream, OneBufferFromAnEmptyDictionary) {
  const struct {
    const char* in;
    const char* bits;
  } cases[] = {
      {"", ""},
      {"A", "001000001"},
      // A, B; then 256 "AB" in 3 bits (111) once 258 is next; 258 "ABA" (255 - 258 = ...101).
      {"ABABABA", "001000001 001000010 111 101"},
      // A; 256 "AA" in 2 bits (11); A.
      {"AAAA", "001000001 11 001000001"},
      // A; 256 "AA" (11); 257 "AAA" (110) and 258 "AAAA" (101), each the code just entered.
      {"AAAAAAAAAA", "001000001 11 110 101"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    ExpectStreams({{Text(c.in), c.bits}});
  }
}

// Byte values 0 and 255 keep their top bit 0 behind the marker.
TEST(LzwStream, ByteValuesZeroAndFF) {
  ExpectStreams({{Bytes{0x00, 0xFF}, "000000000 011111111"}});
}

// The dictionary lives on: the second buffer finds "AB" as code 256 at once.
TEST(LzwStream, DictionaryPersistsAcrossBuffers) {
  ExpectStreams({
      {Text("AB"), "001000001 001000010"},
      {Text("AB"), "11"},
      {Text("ABAB"), "11 111"},  // 256 in 2 bits; entering 257 makes 258 next, width 3
  });
}

// Code 256 after n bytes entered n - 1 codes: the width the compressor writes it in (the
// expander reads it in the same width, one entry ahead of its own reading).
TEST(LzwStream, WidthGrowsWhenTheCodesPassTheThreshold) {
  const struct {
    size_t bytes;
    const char* code256;
  } cases[] = {
      {2, "11"},               // next 257: width 2
      {3, "111"},              // next 258: 3 > 2, width 3
      {4, "111"},              // next 259
      {5, "1111"},             // next 260: 5 > 4, width 4
      {1024, "11111111111"},   // next 1279: 1024 does not exceed 1024, width 11
      {1025, "111111111111"},  // next 1280: width 12
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const Bytes first = DistinctPairs(c.bytes);
    ExpectStreams({{first, AllByteBits(first)}, {Text("AB"), c.code256}});
  }
}

// A code other than 256: 255 - c in the current width.
TEST(LzwStream, CodeIsTheLowBitsOf255MinusIt) {
  const Bytes first = DistinctPairs(10);    // codes 256..264 for its pairs, next 265, width 5
  const Bytes pair = {first[5], first[6]};  // code 261: 255 - 261 = -6 = ...11010
  ExpectStreams({{first, AllByteBits(first)}, {pair, "11010"}});
}

// 1793 bytes enter 1792 codes: the last one, 2047, empties the dictionary at once. 1792 bytes
// leave 2047 next: the next buffer empties it before it starts. 1791 bytes leave 2046 next, and
// "ABAB" still finds "AB" (256, in 12 bits) twice.
TEST(LzwStream, DictionaryEmptiedAt2048AndAtTheStartAt2047) {
  const std::string fresh = "001000001 001000010 111";
  const struct {
    size_t bytes;
    std::string abab;
  } cases[] = {
      {1793, fresh},
      {1792, fresh},
      {1791, "111111111111 111111111111"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const Bytes first = DistinctPairs(c.bytes);
    ExpectStreams({{first, AllByteBits(first)}, {Text("ABAB"), c.abab}});
  }
}

TEST(LzwCompress, OutputThatWouldPassTheRoomFailsAndEmptiesTheDictionary) {
  const struct {
    size_t capacity;
    Status status;
  } cases[] = {
      {3, STATUS_SUCCESS},  // "ABABABA" takes exactly 24 bits
      {2, ERR_BUFFER_TOO_SMALL},
      {0, ERR_BUFFER_TOO_SMALL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.capacity);
    Compressor compressor;
    Bytes out;
    EXPECT_EQ(compressor.Run(Text("ABABABA"), &out, c.capacity), c.status);
    if (c.status != STATUS_SUCCESS) {
      EXPECT_TRUE(out.empty());
      EXPECT_EQ(compressor.state().next_code, kLzwFirstCode);
      EXPECT_EQ(compressor.Run(Text("ABAB")), Bits("001000001 001000010 111"));
    }
  }
}

TEST(LzwCompress, RandomBytesDoNotFitTheirOwnLength) {
  std::mt19937 random(7);
  Bytes in(500);
  for (uint8_t& b : in) b = static_cast<uint8_t>(random());
  Compressor compressor;
  Bytes out;
  EXPECT_EQ(compressor.Run(in, &out, in.size()), ERR_BUFFER_TOO_SMALL);
}

// Streams no compressor writes: each is refused and leaves an empty dictionary.
TEST(LzwExpand, RefusesHostileStreams) {
  const struct {
    const char* what;
    Bytes prefix;  // expanded first, to fill the dictionary
    Bytes stream;
    size_t capacity;
  } cases[] = {
      {"code 256 before it exists", {}, Bits("11"), 100},
      {"the code after the one just entered", {}, Bits("001000001 10"), 100},
      {"a code not entered, at a buffer's start", Bits("001000001 001000010"), Bits("10"), 100},
      {"byte value cut short", {}, {0x20}, 100},
      {"a whole 0 byte is no fill", {}, {0x00}, 100},
      {"fill bits not 0", {}, {0x20, 0x88}, 100},
      {"code cut short", Bits(AllByteBits(DistinctPairs(1025))), Bits("1"), 100},
      {"no room for a byte", {}, Bits("001000001"), 0},
      {"no room for a string", Bits("001000001 001000010"), Bits("11"), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Expander expander;
    if (!c.prefix.empty()) expander.Run(c.prefix);
    Bytes out;
    EXPECT_EQ(expander.Run(c.stream, &out, c.capacity), ERR_BUFFER_TOO_SMALL);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(expander.state().next_code, kLzwFirstCode);
    EXPECT_EQ(expander.state().width, 2);
  }
}

// Long runs of one byte build the longest chain the dictionary can hold: the code entered last
// before 2048 empties the dictionary is the string 2046 of 1792 bytes just written, the whole
// reversal stack but one.
TEST(LzwExpand, LongestStringFitsTheStack) {
  Compressor compressor;
  Expander expander;
  const Bytes run(30000, 'A');
  bool emptied = false;
  for (int i = 0; i < 100 && !emptied; ++i) {
    const uint16_t before = expander.state().next_code;
    const Bytes stream = compressor.Run(run);
    Bytes out;
    ASSERT_EQ(expander.Run(stream, &out), STATUS_SUCCESS);
    ASSERT_EQ(out, run);
    emptied = expander.state().next_code < before;
  }
  EXPECT_TRUE(emptied);
}

// Text-like and random buffers of every size, cut as an output stream is: expanding gives the
// input back, buffer after buffer, through every emptying of the dictionary.
TEST(LzwRoundTrip, ManyBuffersThroughEveryReset) {
  std::mt19937 random(2026);
  const std::string words[] = {"the ", "screen ", "C:\\> ", "dir ", "\x1b[0m", "     ", "\r\n"};
  Compressor compressor;
  Expander expander;
  for (int i = 0; i < 3000; ++i) {
    Bytes in(random() % 600);
    const bool noise = random() % 8 == 0;
    for (size_t at = 0; at < in.size();) {
      if (noise) {
        in[at++] = static_cast<uint8_t>(random());
        continue;
      }
      for (char ch : words[random() % 7]) {
        if (at == in.size()) break;
        in[at++] = static_cast<uint8_t>(ch);
      }
    }
    Bytes stream;
    ASSERT_EQ(compressor.Run(in, &stream, in.size() * 2 + 2), STATUS_SUCCESS);
    Bytes out;
    ASSERT_EQ(expander.Run(stream, &out, in.size()), STATUS_SUCCESS);
    ASSERT_EQ(out, in) << "buffer " << i;
  }
}

}  // namespace
