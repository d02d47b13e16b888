// The program's command line as words: the program's full path first (from behind the
// environment strings), then the command tail of the program segment prefix split at blanks and
// tabs, double quotes grouping. Everything is read from the address space and checked there: a
// damaged environment gives an empty path, never a read outside it.
#include <cstring>

#include "clib_internal.h"
#include "machine/machine.h"

namespace vntclib {
namespace {

constexpr uint32_t kPspEnvironment = 0x2C;
constexpr uint32_t kPspTailLength = 0x80;
constexpr uint32_t kPspTail = 0x81;
constexpr uint32_t kTailMax = 127;
constexpr uint32_t kEnvironmentMax = 32768;  // DOS environments are below 32 KB
constexpr uint32_t kPathMax = 260;
constexpr uint16_t kWordsStep = 128;
constexpr uint16_t kTextStep = 1024;

// The word array and the text block being built.
struct Builder {
  char** words;
  uint16_t word_room;
  uint16_t count;
  char* text;
  uint32_t text_room;
  uint32_t text_used;
};

bool GrowWords(Builder* b) {
  uint32_t room = uint32_t{b->word_room} + kWordsStep;
  if (room * sizeof(char*) > 0xFFFF) return false;
  auto* words =
      static_cast<char**>(ClibRealloc(b->words, static_cast<uint16_t>(room * sizeof(char*))));
  if (words == nullptr) return false;
  b->words = words;
  b->word_room = static_cast<uint16_t>(room);
  return true;
}

// Makes room for `more` bytes of text; when the block moves, the word pointers move with it.
bool ReserveText(Builder* b, uint32_t more) {
  if (b->text_used + more <= b->text_room) return true;
  uint32_t room = b->text_room;
  while (room < b->text_used + more) room += kTextStep;
  if (room > 0xFFFF) return false;
  char* text = static_cast<char*>(ClibMalloc(static_cast<uint16_t>(room)));
  if (text == nullptr) return false;
  if (b->text != nullptr) {
    std::memcpy(text, b->text, b->text_used);
    for (uint16_t i = 0; i < b->count; ++i) b->words[i] = text + (b->words[i] - b->text);
    ClibFree(b->text);
  }
  b->text = text;
  b->text_room = room;
  return true;
}

bool AddWord(Builder* b, const char* word, uint32_t length) {
  if (b->count + 1u >= b->word_room && !GrowWords(b)) return false;  // room for the null too
  if (!ReserveText(b, length + 1)) return false;
  char* at = b->text + b->text_used;
  std::memcpy(at, word, length);
  at[length] = '\0';
  b->text_used += length + 1;
  b->words[b->count++] = at;
  return true;
}

void Discard(Builder* b) {
  if (b->text != nullptr) ClibFree(b->text);
  if (b->words != nullptr) ClibFree(b->words);
}

// The program's path behind the environment strings: the strings, a double NUL, a 16-bit count
// and the path. Empty when the environment holds none within its bounds.
uint32_t ProgramPath(const machine::Arena& arena, uint16_t env_seg, char* path) {
  path[0] = '\0';
  if (env_seg == 0) return 0;
  uint32_t env = uint32_t{env_seg} << 4;
  uint32_t limit = env + kEnvironmentMax;
  if (limit > machine::kArenaSize) limit = machine::kArenaSize;
  uint32_t at = env;
  while (at + 1 < limit && !(arena.Read8(at) == 0 && arena.Read8(at + 1) == 0)) ++at;
  if (at + 1 >= limit) return 0;
  uint32_t count_at = at + 2;
  if (count_at + 2 > limit || arena.Read16(count_at) == 0) return 0;
  uint32_t from = count_at + 2;
  uint32_t length = 0;
  while (from + length < machine::kArenaSize && length < kPathMax &&
         arena.Read8(from + length) != 0) {
    path[length] = static_cast<char>(arena.Read8(from + length));
    ++length;
  }
  if (from + length >= machine::kArenaSize || length >= kPathMax) {
    path[0] = '\0';
    return 0;
  }
  path[length] = '\0';
  return length;
}

}  // namespace

Status ClibParseCommandLine(uint16_t psp_segment, uint16_t* count, char*** words) {
  if (count == nullptr || words == nullptr) return ERR_NULL_POINTER;
  *count = 0;
  *words = nullptr;
  const machine::Arena& arena = machine::Machine::Current().arena();
  uint32_t psp = uint32_t{psp_segment} << 4;

  Builder b{};
  if (!GrowWords(&b) || !ReserveText(&b, kTextStep)) {
    Discard(&b);
    return ERR_NO_MEMORY;
  }
  // The path is always the first word and begins the text block, so that the block can be
  // found again from the array.
  char path[kPathMax + 1];
  uint32_t path_length = ProgramPath(arena, arena.Read16(psp + kPspEnvironment), path);
  if (!AddWord(&b, path, path_length)) {
    Discard(&b);
    return ERR_NO_MEMORY;
  }

  uint32_t tail_length = arena.Read8(psp + kPspTailLength);
  if (tail_length > kTailMax) tail_length = kTailMax;
  char tail[kTailMax];
  for (uint32_t i = 0; i < tail_length; ++i)
    tail[i] = static_cast<char>(arena.Read8(psp + kPspTail + i));

  char word[kTailMax];
  uint32_t i = 0;
  while (i < tail_length) {
    if (tail[i] == ' ' || tail[i] == '\t') {
      ++i;
      continue;
    }
    // A word runs to the next blank or tab outside double quotes; the quotes are not stored.
    uint32_t length = 0;
    bool quoted = false;
    while (i < tail_length && (quoted || (tail[i] != ' ' && tail[i] != '\t'))) {
      if (tail[i] == '"') {
        quoted = !quoted;
      } else {
        word[length++] = tail[i];
      }
      ++i;
    }
    if (!AddWord(&b, word, length)) {
      Discard(&b);
      return ERR_NO_MEMORY;
    }
  }
  b.words[b.count] = nullptr;

  // Both blocks are cut to what they hold; shrinking happens in place.
  ClibShrink(b.text, b.text_used);
  ClibShrink(b.words, (uint32_t{b.count} + 1) * sizeof(char*));
  *count = b.count;
  *words = b.words;
  return STATUS_SUCCESS;
}

void ClibFreeCommandLine(char** words) {
  if (words == nullptr) return;
  if (words[0] != nullptr) ClibFree(words[0]);
  ClibFree(words);
}

}  // namespace vntclib
