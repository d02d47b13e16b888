// The host's INI reader (VNTPROFILE).
//
// Files are opened once ("rb") and stay open until they are flushed or forgotten. When a file is
// opened, one pass over it builds an index of its section headers (name and position); a lookup
// takes the FIRST header of the name from the index, so the answer never depends on earlier
// lookups, and a missing section costs no reading at all. A section is read on its first lookup
// into a cached body of NUL-terminated "key=value" lines (as read, before trimming) and a closing
// NUL. Lines are read whole, whatever their length. Offsets and sizes are 32 bits wide.
//
// A file changed on disk by another writer is seen only after ProfileForgetFile or
// ProfileFlushAll. Every failure (no library, missing file, section or key, no memory) gives the
// caller's default; the table never reports an error.
#include "host/vntprofile.h"

#include <cstddef>
#include <cstring>

#include "engine/format.h"
#include "engine/inivalue.h"
#include "engine/vntclib.h"

namespace {

constexpr uint32_t kBodyStep = 1024;
// The largest block ClibMalloc and ClibRealloc can serve; bigger ones come from ClibMallocFar.
constexpr uint32_t kNearLimit = 0xFFFF;

// A cached section body.
struct Section {
  char* body;     // NUL-terminated lines and a closing NUL
  uint32_t size;  // bytes allocated
  uint32_t used;  // bytes of the lines (the closing NUL not counted)
  uint32_t start;
  uint32_t end;
};

// One section header of an open file. The name follows the node in the same block.
struct Header {
  Header* next;
  uint32_t bracket;   // position of the header line's '['
  uint32_t line_end;  // position just past the header line's text
  Section* section;   // the cached body, null until the section is first read
  const char* name() const { return reinterpret_cast<const char*>(this + 1); }
};

// An open file: its stream and the index of its section headers, in file order.
struct File {
  File* next;
  char* name;
  ClibStream* stream;
  Header* headers;
};

struct ProfileState {
  const VntClib* clib = nullptr;
  File* files = nullptr;
};

ProfileState g_profile;

const VntClib* Clib() {
  return g_profile.clib;
}

char Fold(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameText(const char* a, const char* b) {
  while (*a != '\0' && Fold(*a) == Fold(*b)) {
    ++a;
    ++b;
  }
  return Fold(*a) == Fold(*b);
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Copies `length` characters of `text`, cut to what fits with a NUL in `size` bytes; returns the
// number of characters stored. Size 0 stores nothing.
uint32_t CopyBounded(char* buffer, uint32_t size, const char* text, uint32_t length) {
  if (buffer == nullptr || size == 0) return 0;
  if (length > size - 1) length = size - 1;
  if (length > 0) memcpy(buffer, text, length);
  buffer[length] = '\0';
  return length;
}

// ----- Heap blocks of any size.

void* Allocate(uint32_t size) {
  if (size <= kNearLimit) return Clib()->ClibMalloc(static_cast<uint16_t>(size));
  return Clib()->ClibMallocFar(size);
}

// Grows `block` (holding `keep` bytes worth keeping) to `size` bytes; null when it cannot, the old
// block then unchanged.
void* Grow(void* block, uint32_t keep, uint32_t size) {
  if (block == nullptr) return Allocate(size);
  if (size <= kNearLimit) return Clib()->ClibRealloc(block, static_cast<uint16_t>(size));
  void* grown = Clib()->ClibMallocFar(size);
  if (grown == nullptr) return nullptr;
  memcpy(grown, block, keep);
  Clib()->ClibFree(block);
  return grown;
}

// A byte buffer that grows in 1024-byte steps and always has room for one more NUL.
struct Bytes {
  char* data = nullptr;
  uint32_t size = 0;
  uint32_t used = 0;
};

bool Reserve(Bytes* b, uint32_t extra) {
  if (extra > UINT32_MAX - b->used - 1) return false;
  uint32_t need = b->used + extra + 1;
  if (need <= b->size) return true;
  uint32_t size = b->size == 0 ? kBodyStep : b->size;
  while (size < need) {
    if (size > UINT32_MAX - kBodyStep) return false;
    size += kBodyStep;
  }
  void* grown = Grow(b->data, b->used, size);
  if (grown == nullptr) return false;
  b->data = static_cast<char*>(grown);
  b->size = size;
  return true;
}

bool Append(Bytes* b, char c) {
  if (!Reserve(b, 1)) return false;
  b->data[b->used++] = c;
  b->data[b->used] = '\0';
  return true;
}

void Release(Bytes* b) {
  if (b->data != nullptr) Clib()->ClibFree(b->data);
  *b = Bytes{};
}

// ----- Reading a stream line by line with exact positions.
//
// A line ends at CR or LF; runs of line ends (empty lines) are skipped. Text after a NUL byte in a
// line is not part of the line's text (as for any C string), though the line goes on to its end.

struct Reader {
  ClibStream* stream;
  uint32_t pos;  // file position of the next byte
  uint16_t have;
  uint16_t at;
  uint8_t chunk[512];
};

bool Seek(Reader* r, ClibStream* stream, uint32_t position) {
  r->stream = stream;
  r->have = 0;
  r->at = 0;
  r->pos = position;
  if (position > INT32_MAX) return false;
  return Clib()->ClibFileSeek(stream, static_cast<int32_t>(position), 0) ==
         static_cast<int32_t>(position);
}

int Peek(Reader* r) {
  if (r->at == r->have) {
    uint16_t n = Clib()->ClibFileRead(r->chunk, 1, sizeof(r->chunk), r->stream);
    r->have = n > sizeof(r->chunk) ? static_cast<uint16_t>(sizeof(r->chunk)) : n;
    r->at = 0;
    if (r->have == 0) return -1;
  }
  return r->chunk[r->at];
}

void Skip(Reader* r) {
  ++r->at;
  ++r->pos;
}

bool IsLineEnd(int c) {
  return c == '\r' || c == '\n';
}

// Skips line ends; false at the end of the file, else the reader stands on a line's first byte.
bool NextLine(Reader* r) {
  int c;
  while (IsLineEnd(c = Peek(r))) Skip(r);
  return c != -1;
}

// Consumes the rest of the line up to its line end (or the end of the file). With `text`, the
// line's text is appended; false when memory runs out.
bool ReadRest(Reader* r, Bytes* text) {
  bool in_text = true;
  for (int c = Peek(r); c != -1 && !IsLineEnd(c); c = Peek(r)) {
    if (c == '\0') in_text = false;
    if (in_text && text != nullptr && !Append(text, static_cast<char>(c))) return false;
    Skip(r);
  }
  return true;
}

// ----- The open-file cache and its header index.

void FreeSection(Section* s) {
  if (s == nullptr) return;
  if (s->body != nullptr) Clib()->ClibFree(s->body);
  Clib()->ClibFree(s);
}

void FreeHeaders(Header* h) {
  while (h != nullptr) {
    Header* next = h->next;
    FreeSection(h->section);
    Clib()->ClibFree(h);
    h = next;
  }
}

void FreeFile(File* f) {
  FreeHeaders(f->headers);
  if (f->stream != nullptr) Clib()->ClibFileClose(f->stream);
  if (f->name != nullptr) Clib()->ClibFree(f->name);
  Clib()->ClibFree(f);
}

// One pass over the file: every line that begins with '[' and holds a ']' is a header named by
// the text between the '[' and the first ']'. False when memory runs out or the file cannot be
// read.
bool BuildIndex(File* f) {
  Reader r;
  if (!Seek(&r, f->stream, 0)) return false;
  Header** tail = &f->headers;
  Bytes line;
  bool ok = true;
  while (ok && NextLine(&r)) {
    if (Peek(&r) != '[') {
      ReadRest(&r, nullptr);
      continue;
    }
    uint32_t bracket = r.pos;
    line.used = 0;
    if (!ReadRest(&r, &line)) {
      ok = false;
      break;
    }
    const char* close = strchr(line.data, ']');
    if (close == nullptr) continue;
    uint32_t name_length = static_cast<uint32_t>(close - line.data) - 1;
    Header* h = static_cast<Header*>(Allocate(sizeof(Header) + name_length + 1));
    if (h == nullptr) {
      ok = false;
      break;
    }
    h->next = nullptr;
    h->bracket = bracket;
    h->line_end = r.pos;
    h->section = nullptr;
    char* name = reinterpret_cast<char*>(h + 1);
    memcpy(name, line.data + 1, name_length);
    name[name_length] = '\0';
    *tail = h;
    tail = &h->next;
  }
  Release(&line);
  return ok;
}

File* FindFile(const char* name) {
  for (File* f = g_profile.files; f != nullptr; f = f->next) {
    if (SameText(f->name, name)) return f;
  }
  return nullptr;
}

// The open file of that name, opened and indexed when needed; null when it cannot be.
File* OpenFile(const char* name) {
  File* f = FindFile(name);
  if (f != nullptr) return f;
  f = static_cast<File*>(Clib()->ClibMalloc(sizeof(File)));
  if (f == nullptr) return nullptr;
  f->next = nullptr;
  f->headers = nullptr;
  f->name = Clib()->ClibStrdup(name);
  f->stream = f->name != nullptr ? Clib()->ClibFileOpen(name, "rb") : nullptr;
  if (f->stream == nullptr || !BuildIndex(f)) {
    FreeFile(f);
    return nullptr;
  }
  f->next = g_profile.files;
  g_profile.files = f;
  return f;
}

// Reads the section of header `h`: from the end of the header line up to the next line that
// begins with '[' or the end of the file; comments and lines without '=' are left out. The start
// and end offsets are the positions of the bytes just before the header's '[' and before the next
// '[' line (0 for a header at the very start), or the file's length at its end.
Section* ReadSection(File* f, Header* h) {
  Section* s = static_cast<Section*>(Clib()->ClibMalloc(sizeof(Section)));
  if (s == nullptr) return nullptr;
  Bytes body;
  Reader r;
  bool ok = Reserve(&body, 0) && Seek(&r, f->stream, h->line_end);
  if (ok) body.data[0] = '\0';
  s->start = h->bracket > 0 ? h->bracket - 1 : 0;
  s->end = 0;
  while (ok) {
    if (!NextLine(&r)) {
      s->end = r.pos;
      break;
    }
    int first = Peek(&r);
    if (first == '[') {
      s->end = r.pos - 1;
      break;
    }
    if (first == ';') {
      ReadRest(&r, nullptr);
      continue;
    }
    uint32_t line_start = body.used;
    if (!ReadRest(&r, &body)) {
      ok = false;
      break;
    }
    if (memchr(body.data + line_start, '=', body.used - line_start) != nullptr) {
      ok = Append(&body, '\0');  // keeps the line and its NUL; the closing NUL follows
    } else {
      body.used = line_start;  // not an entry
      body.data[body.used] = '\0';
    }
  }
  if (!ok) {
    Release(&body);
    Clib()->ClibFree(s);
    return nullptr;
  }
  s->body = body.data;
  s->size = body.size;
  s->used = body.used;
  return s;
}

// The cached section of that name in that file, read when needed; null when it is missing or
// cannot be read.
Section* FindSection(const char* section, const char* file) {
  if (Clib() == nullptr || section == nullptr || section[0] == '\0' || file == nullptr) {
    return nullptr;
  }
  File* f = OpenFile(file);
  if (f == nullptr) return nullptr;
  Header* h = f->headers;
  while (h != nullptr && !SameText(h->name(), section)) h = h->next;
  if (h == nullptr) return nullptr;
  if (h->section == nullptr) h->section = ReadSection(f, h);
  return h->section;
}

// ----- Entries of a body.

struct Entry {
  const char* key;
  uint32_t key_length;
  const char* value;
  uint32_t value_length;
};

// Splits one body line at its first '=' and trims blanks and tabs from both parts.
Entry SplitLine(const char* line) {
  const char* equals = strchr(line, '=');
  const char* key_end = equals != nullptr ? equals : line + strlen(line);
  const char* value = equals != nullptr ? equals + 1 : key_end;
  const char* value_end = value + strlen(value);
  while (line < key_end && IsBlank(*line)) ++line;
  while (key_end > line && IsBlank(key_end[-1])) --key_end;
  while (value < value_end && IsBlank(*value)) ++value;
  while (value_end > value && IsBlank(value_end[-1])) --value_end;
  return Entry{line, static_cast<uint32_t>(key_end - line), value,
               static_cast<uint32_t>(value_end - value)};
}

bool KeyMatches(const Entry& e, const char* key) {
  for (uint32_t i = 0; i < e.key_length; ++i) {
    if (key[i] == '\0' || Fold(key[i]) != Fold(e.key[i])) return false;
  }
  return key[e.key_length] == '\0';
}

// The index-th line of a body, or null.
const char* LineAt(const Section* s, uint32_t index) {
  const char* line = s->body;
  const char* end = s->body + s->used;
  for (; line < end; line += strlen(line) + 1) {
    if (index-- == 0) return line;
  }
  return nullptr;
}

// ----- The table's procedures.

uint32_t ProfileGetString(const char* section, const char* key, const char* default_value,
                          char* buffer, uint32_t size, const char* file) {
  if (buffer == nullptr || size == 0) return 0;
  if (default_value == nullptr) default_value = "";
  uint32_t result =
      CopyBounded(buffer, size, default_value, static_cast<uint32_t>(strlen(default_value)));
  const Section* s = FindSection(section, file);
  if (s == nullptr) return result;

  if (key != nullptr) {
    for (const char* line = s->body; line < s->body + s->used; line += strlen(line) + 1) {
      Entry e = SplitLine(line);
      if (KeyMatches(e, key)) return CopyBounded(buffer, size, e.value, e.value_length);
    }
    return result;
  }

  // The whole section: the lines with their NULs and a closing NUL. When that does not fit, the
  // first size - 2 bytes and two NULs, so that the caller knows to ask again with more room.
  if (s->used < size) {
    memcpy(buffer, s->body, s->used);
    buffer[s->used] = '\0';
    return s->used;
  }
  if (size < 2) {
    buffer[0] = '\0';
    return 0;
  }
  memcpy(buffer, s->body, size - 2);
  buffer[size - 2] = '\0';
  buffer[size - 1] = '\0';
  return size - 2;
}

uint16_t ProfileGetInt(const char* section, const char* key, uint16_t default_value,
                       const char* file) {
  char fallback[32];
  char value[32];
  ClibFormatTo(fallback, sizeof(fallback), "%u", static_cast<unsigned>(default_value));
  ProfileGetString(section, key, fallback, value, sizeof(value), file);
  return static_cast<uint16_t>(ProfileParseNumber(value));
}

uint32_t ProfileGetLong(const char* section, const char* key, uint32_t default_value,
                        const char* file) {
  char fallback[32];
  char value[32];
  ClibFormatTo(fallback, sizeof(fallback), "%lu", default_value);
  ProfileGetString(section, key, fallback, value, sizeof(value), file);
  return ProfileParseNumber(value);
}

uint16_t ProfileGetBool(const char* section, const char* key, uint16_t default_value,
                        const char* file) {
  char value[10];
  ProfileGetString(section, key, default_value != 0 ? "on" : "off", value, sizeof(value), file);
  return ProfileParseBool(value);
}

uint16_t ProfileFlushAll() {
  while (g_profile.files != nullptr) {
    File* f = g_profile.files;
    g_profile.files = f->next;
    FreeFile(f);
  }
  return 0;
}

uint16_t ProfileEnumEntry(const char* section, uint16_t index, char* key, uint32_t key_size,
                          char* value, uint32_t value_size, const char* file) {
  CopyBounded(key, key_size, "", 0);
  CopyBounded(value, value_size, "", 0);
  const Section* s = FindSection(section, file);
  if (s == nullptr) return 0;
  const char* line = LineAt(s, index);
  if (line == nullptr) return 0;
  Entry e = SplitLine(line);
  uint32_t key_length = CopyBounded(key, key_size, e.key, e.key_length);
  CopyBounded(value, value_size, e.value, e.value_length);
  return key_length > 0 ? 1 : 0;
}

uint16_t ProfileLocateSection(const char* section, uint32_t* start, uint32_t* end,
                              const char* file) {
  const Section* s = FindSection(section, file);
  if (s == nullptr) return 0;
  if (start != nullptr) *start = s->start;
  if (end != nullptr) *end = s->end;
  return 1;
}

uint16_t ProfileForgetFile(const char* file) {
  if (Clib() == nullptr || file == nullptr) return 1;
  for (File** link = &g_profile.files; *link != nullptr; link = &(*link)->next) {
    if (SameText((*link)->name, file)) {
      File* f = *link;
      *link = f->next;
      FreeFile(f);
      break;
    }
  }
  return 1;
}

const VntProfile kProfileTable = {ProfileGetString,     ProfileGetInt,    ProfileGetLong,
                                  ProfileGetBool,       ProfileFlushAll,  ProfileEnumEntry,
                                  ProfileLocateSection, ProfileForgetFile};

}  // namespace

const VntProfile* ProfileTable(const VntClib* clib) {
  // Caches built over another library are given back to the library they came from.
  if (clib != g_profile.clib) ProfileFlushAll();
  g_profile.clib = clib;
  return &kProfileTable;
}

uint32_t ProfileParseNumber(const char* text) {
  return IniParseNumber(text);
}

uint16_t ProfileParseBool(const char* text) {
  if (text == nullptr) return 0;
  // Blanks and tabs around the word do not count ("On   " is on).
  while (IsBlank(*text)) ++text;
  size_t length = strlen(text);
  while (length > 0 && IsBlank(text[length - 1])) --length;
  static const char* const kTrue[] = {"on", "yes", "true"};
  for (const char* word : kTrue) {
    if (IniSameName(text, static_cast<uint32_t>(length), word,
                    static_cast<uint32_t>(strlen(word)))) {
      return 1;
    }
  }
  return 0;
}
