// Section bodies and the image under construction: the block operations of the connection image
// and its encoding through the one MemIniImage encoder.
#include <cstring>
#include <vector>

#include "engine/memimage.h"
#include "engine/vntclib.h"
#include "host/host.h"
#include "internal.h"

namespace hostconn {

namespace {

// Growth step of a Bytes buffer, in bytes: capacities rise by whole steps, so a run of short
// appends does not allocate each time.
constexpr uint32_t kStep = 1024;
// The largest size ClibMalloc's 16-bit argument can carry; a larger one would be cut by the cast,
// so it goes to ClibMallocFar.
constexpr uint32_t kNearLimit = 0xFFFF;

// The one set of tables behind Env(), Allocate and Free, replaced as a whole by
// HostConnectionAttach.
Tables g_env{};

}  // namespace

const Tables& Env() {
  return g_env;
}

// Returns null for size 0 and while no C library is attached, so callers treat both as a failed
// allocation.
void* Allocate(uint32_t size) {
  const VntClib* clib = g_env.clib;
  if (clib == nullptr || size == 0) return nullptr;
  if (size <= kNearLimit) return clib->ClibMalloc(static_cast<uint16_t>(size));
  return clib->ClibMallocFar(size);
}

// Releases through the library attached now, so a block must be freed before another library is
// attached or the tables are cleared.
void Free(void* block) {
  if (block != nullptr && g_env.clib != nullptr) g_env.clib->ClibFree(block);
}

// Failure leaves the buffer as it was. The text must not lie inside the buffer itself, since
// growing frees the old block before the text is copied. With 1000 bytes used of 1024, adding 100
// needs 1100 and moves to a block of 2048.
bool Append(Bytes* b, const char* text, uint32_t length) {
  if (length > kMemIniImageMax * 2u || b->used > kMemIniImageMax * 2u) return false;
  uint32_t need = b->used + length;
  if (need > b->size) {
    uint32_t size = b->size == 0 ? kStep : b->size;
    while (size < need) size += kStep;
    char* grown = static_cast<char*>(Allocate(size));
    if (grown == nullptr) return false;
    if (b->used > 0) memcpy(grown, b->data, b->used);
    Free(b->data);
    b->data = grown;
    b->size = size;
  }
  if (length > 0) memcpy(b->data + b->used, text, length);
  b->used = need;
  return true;
}

// Counts the NUL in, so successive calls lay down the NUL-ended lines a body is made of.
bool AppendString(Bytes* b, const char* text) {
  return Append(b, text, static_cast<uint32_t>(strlen(text)) + 1);
}

void Release(Bytes* b) {
  Free(b->data);
  *b = Bytes{};
}

// Hands the allocation over without copying and leaves the buffer empty, so a later Release frees
// nothing. The length is the bytes used; the spare capacity is not reported.
void ToBlock(Bytes* b, HostBlock* block) {
  block->data = b->data;
  block->length = b->used;
  *b = Bytes{};
}

// Folds ASCII letters only, so comparisons do not depend on a locale.
char Fold(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameName(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return false;
  while (*a != '\0' && Fold(*a) == Fold(*b)) {
    ++a;
    ++b;
  }
  // The loop stops at the first difference or at the end of a, so this is true only when both
  // names end together: "ab" against "abc" compares NUL with 'C'.
  return Fold(*a) == Fold(*b);
}

// A text shorter than the prefix fails at its own NUL, so nothing past its end is read.
bool StartsWith(const char* text, const char* prefix) {
  if (text == nullptr) return false;
  for (; *prefix != '\0'; ++text, ++prefix) {
    if (Fold(*text) != Fold(*prefix)) return false;
  }
  return true;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Gives a pointer into the line and a length, with no NUL after the key: " Name = a=b" yields
// "Name" and 4. A line without '=' is all key.
void LineKey(const char* line, const char** key, uint32_t* length) {
  const char* equals = strchr(line, '=');
  const char* end = equals != nullptr ? equals : line + strlen(line);
  while (line < end && IsBlank(*line)) ++line;
  while (end > line && IsBlank(end[-1])) --end;
  *key = line;
  *length = static_cast<uint32_t>(end - line);
}

bool LineHasKey(const char* line, const char* key, uint32_t key_length) {
  const char* own;
  uint32_t own_length;
  LineKey(line, &own, &own_length);
  if (own_length != key_length) return false;
  for (uint32_t i = 0; i < key_length; ++i) {
    if (Fold(own[i]) != Fold(key[i])) return false;
  }
  return true;
}

// The first matching line wins. The result points into the body and lives as long as it does; null
// means the key is absent, while an empty string means it is there without a value. Blanks after
// '=' are kept.
const char* BlockValue(const HostBlock* body, const char* key, uint32_t key_length) {
  if (body == nullptr || body->data == nullptr) return nullptr;
  const char* end = body->data + body->length;
  for (const char* line = body->data; line < end && *line != '\0'; line += strlen(line) + 1) {
    if (LineHasKey(line, key, key_length)) {
      const char* equals = strchr(line, '=');
      return equals != nullptr ? equals + 1 : line + strlen(line);
    }
  }
  return nullptr;
}

// Cuts the text to fit and still ends it: "abcdef" into 5 bytes stores "abcd" and returns 4. A
// null text stores an empty string.
uint32_t CopyBounded(char* buffer, uint32_t size, const char* text) {
  if (buffer == nullptr || size == 0) return 0;
  uint32_t length = text != nullptr ? static_cast<uint32_t>(strlen(text)) : 0;
  if (length > size - 1) length = size - 1;
  if (length > 0) memcpy(buffer, text, length);
  buffer[length] = '\0';
  return length;
}

namespace {

// The lines of a body, in order.
template <typename F>
void ForEachLine(const HostBlock* body, F f) {
  if (body == nullptr || body->data == nullptr) return;
  const char* end = body->data + body->length;
  // An empty string closes the lines, so the walk ends at the body's extra NUL. The callback
  // cannot stop it early, which is why callers carry an ok flag.
  for (const char* line = body->data; line < end && *line != '\0'; line += strlen(line) + 1) {
    f(line);
  }
}

uint32_t Digits(uint32_t n) {
  uint32_t digits = 1;
  while (n >= 10) {
    n /= 10;
    ++digits;
  }
  return digits;
}

// Bytes a section takes in an encoded image: "[" name "]" n NUL, then its lines. A section that is
// not the image's last one carries n = its body's length (the header's NUL through its last
// line's NUL); the last one carries 0.
uint32_t SectionSize(const HostImageSection* s, bool last) {
  uint32_t n = last ? 0 : s->body.length;
  // The body's closing NUL stands in for the header's NUL, so neither is added here. Name "S" with
  // the line "A=1" has a 5-byte body: 1 + 2 + 1 + 5 = 9 bytes.
  return static_cast<uint32_t>(strlen(s->name)) + 2 + Digits(n) + s->body.length;
}

}  // namespace

}  // namespace hostconn

using hostconn::Allocate;
using hostconn::Append;
using hostconn::AppendString;
using hostconn::BlockValue;
using hostconn::Bytes;
using hostconn::ForEachLine;
using hostconn::Free;
using hostconn::LineHasKey;
using hostconn::LineKey;
using hostconn::Release;
using hostconn::SectionSize;
using hostconn::ToBlock;

void HostConnectionAttach(const HostContext* context) {
  hostconn::Tables& t = hostconn::g_env;
  // Cleared first, so that a null context detaches and a context without an engine keeps no
  // procedures from the previous one.
  t = hostconn::Tables{};
  if (context == nullptr) return;
  if (context->engine != nullptr) {
    t.engine = context->engine->procedures;
    t.clib = context->engine->clib;
    t.kbd = context->engine->kbd;
    t.video = context->engine->video;
  }
  t.profile = context->profile;
  t.log = context->log;
  t.client_name = context->client_name;
  t.batch = context->batch;
  t.context = *context;
  t.attached = true;
}

// A body without lines is one NUL, not a null pointer, which AddHeaderSection would refuse. Data
// already in the block is overwritten, not freed.
bool HostBlockEmpty(HostBlock* block) {
  block->data = static_cast<char*>(Allocate(1));
  block->length = block->data != nullptr ? 1 : 0;
  if (block->data == nullptr) return false;
  block->data[0] = '\0';
  return true;
}

void HostBlockFree(HostBlock* block) {
  if (block == nullptr) return;
  Free(block->data);
  *block = HostBlock{};
}

// Frees the sections with their names and bodies; the HostImage itself stays the caller's and can
// be filled again.
void HostImageFree(HostImage* image) {
  if (image == nullptr) return;
  while (image->first != nullptr) {
    HostImageSection* s = image->first;
    image->first = s->next;
    HostBlockFree(&s->body);
    Free(s->name);
    Free(s);
  }
  image->size = 0;
}

// Lines of a come first and win: "X=1" with "x=2" and "Y=3" gives "X=1", "Y=3". The result is
// cleared before a and b are read, so it must be neither of them.
Status CombinePrivateProfileEntries(const HostBlock* a, const HostBlock* b, HostBlock* result) {
  *result = HostBlock{};
  Bytes out;
  bool ok = true;
  ForEachLine(a, [&](const char* line) { ok = ok && AppendString(&out, line); });
  ForEachLine(b, [&](const char* line) {
    const char* key;
    uint32_t length;
    LineKey(line, &key, &length);
    if (ok && BlockValue(a, key, length) == nullptr) ok = AppendString(&out, line);
  });
  if (!ok || !Append(&out, "", 1)) {
    Release(&out);
    return ERR_COMBINE_ENTRIES;
  }
  ToBlock(&out, result);
  return STATUS_SUCCESS;
}

// Replaces the first line with this key in place, or appends one. The old body is freed only once
// the new one is complete, so a failure leaves it intact, and the value may point into it.
Status AddEntrySection(HostBlock* body, const char* key, const char* value) {
  const uint32_t key_length = static_cast<uint32_t>(strlen(key));
  Bytes out;
  bool ok = true;
  bool replaced = false;
  auto put_entry = [&]() {
    ok = ok && Append(&out, key, key_length) && Append(&out, "=", 1) && AppendString(&out, value);
  };
  ForEachLine(body, [&](const char* line) {
    if (!replaced && LineHasKey(line, key, key_length)) {
      put_entry();
      replaced = true;
    } else {
      ok = ok && AppendString(&out, line);
    }
  });
  if (!replaced) put_entry();
  if (!ok || !Append(&out, "", 1)) {
    Release(&out);
    return ERR_ADD_ENTRY_SECTION;
  }
  HostBlockFree(body);
  ToBlock(&out, body);
  return STATUS_SUCCESS;
}

Status AddHeaderSection(HostBlock* body, const char* name, HostImageSection** section) {
  *section = nullptr;
  // A ']' inside the name would end the header early for a reader.
  if (name == nullptr || strchr(name, ']') != nullptr || body->data == nullptr) {
    return ERR_ADD_HEADER_SECTION;
  }
  HostImageSection* s = static_cast<HostImageSection*>(Allocate(sizeof(HostImageSection)));
  char* copy = static_cast<char*>(Allocate(static_cast<uint32_t>(strlen(name)) + 1));
  if (s == nullptr || copy == nullptr) {
    Free(s);
    Free(copy);
    return ERR_ADD_HEADER_SECTION;
  }
  strcpy(copy, name);
  s->next = nullptr;
  s->name = copy;
  // The body changes owner only here, after both allocations succeeded; on an error the caller
  // still has it.
  s->body = *body;
  *body = HostBlock{};
  *section = s;
  return STATUS_SUCCESS;
}

// Sections go in front, so the first one added stays last and its counted size stays right. On
// refusal nothing is linked and the section remains the caller's.
Status ConcatSections(HostImage* image, HostImageSection* section) {
  // The section already in front keeps its n; the image's last section keeps 0.
  uint64_t size = image->first == nullptr ? 2u + SectionSize(section, true)
                                          : uint64_t{image->size} + SectionSize(section, false);
  if (size > kMemIniImageMax) return ERR_CONCAT_SECTIONS;
  section->next = image->first;
  image->first = section;
  image->size = static_cast<uint32_t>(size);
  return STATUS_SUCCESS;
}

// On success the caller owns the bytes and releases them with Free; on failure the outputs stay
// null and 0.
Status HostImageEncode(const HostImage* image, char** bytes, uint32_t* size) {
  *bytes = nullptr;
  *size = 0;
  if (image->first == nullptr) return ERR_CONCAT_SECTIONS;
  // The encoder takes each section's lines as an array of strings: an index over the bodies.
  std::vector<MemIniSection> sections;
  std::vector<const char*> lines;
  std::vector<size_t> first_line;
  for (const HostImageSection* s = image->first; s != nullptr; s = s->next) {
    // Offsets are kept instead of pointers because the lines vector may move while it grows;
    // pointers are taken in the second loop, when it is complete.
    first_line.push_back(lines.size());
    ForEachLine(&s->body, [&](const char* line) { lines.push_back(line); });
  }
  uint32_t index = 0;
  for (const HostImageSection* s = image->first; s != nullptr; s = s->next, ++index) {
    // A section's lines end where the next one's begin. Bodies of 2, 0 and 3 lines give starts 0,
    // 2, 2, so the middle section gets a count of 0.
    size_t end = index + 1 < first_line.size() ? first_line[index + 1] : lines.size();
    sections.push_back(MemIniSection{s->name, lines.data() + first_line[index],
                                     static_cast<uint32_t>(end - first_line[index])});
  }
  uint32_t needed = 0;
  // A first call without a buffer only learns the size, so "too small" is the expected answer.
  Status status = MemIniImageBuild(sections.data(), static_cast<uint32_t>(sections.size()), nullptr,
                                   0, &needed);
  if (status != ERR_BUFFER_TOO_SMALL && status != STATUS_SUCCESS) return ERR_CONCAT_SECTIONS;
  char* out = static_cast<char*>(Allocate(needed));
  if (out == nullptr) return ERR_NO_MEMORY;
  status = MemIniImageBuild(sections.data(), static_cast<uint32_t>(sections.size()), out, needed,
                            &needed);
  if (status != STATUS_SUCCESS) {
    Free(out);
    return ERR_CONCAT_SECTIONS;
  }
  *bytes = out;
  *size = needed;
  return STATUS_SUCCESS;
}
