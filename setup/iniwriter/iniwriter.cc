#include "setup/iniwriter.h"

#include <cstring>

#include "engine/vntclib.h"
#include "host/vntprofile.h"

struct IniWriterKey {
  IniWriterKey* next;
  char* key;
  char* value;
};

struct IniWriterSection {
  IniWriterSection* next;
  char* name;
  bool deleted;
  bool loaded;  // the file's entries are in `keys`
  IniWriterKey* keys;
  uint32_t start, end;  // as the reader locates the section (existing sections only)
};

namespace {

// Entries loaded from the file are taken with buffers of 256 characters.
constexpr uint32_t kEntrySize = 257;
constexpr uint8_t kEndOfFile = 26;
// The largest block a copy reads at once (its buffer holds it twice, for the CR LF expansion),
// and the smallest it makes do with.
constexpr uint32_t kCopyBlock = 16384;
constexpr uint32_t kCopyBlockMin = 512;

IniWriterState* g_state = nullptr;

const VntClib* Clib() {
  return g_state->clib;
}

char Fold(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameName(const char* a, const char* b) {
  for (; *a != '\0' && Fold(*a) == Fold(*b); ++a, ++b) {
  }
  return Fold(*a) == Fold(*b);
}

bool HasAny(const char* text, const char* characters) {
  return std::strpbrk(text, characters) != nullptr;
}

// Names and values that would change the file's structure are refused.
bool Acceptable(const char* section, const char* key, const char* value) {
  if (section[0] == '\0' || HasAny(section, "\r\n]")) return false;
  if (key != nullptr &&
      (key[0] == '\0' || key[0] == '[' || key[0] == ';' || HasAny(key, "\r\n="))) {
    return false;
  }
  return value == nullptr || !HasAny(value, "\r\n");
}

// `path` with everything after the last '.' of its file name replaced by `extension`; null
// when the file name has no '.' or memory runs out.
char* Twin(const char* path, const char* extension) {
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
  }
  const char* dot = std::strrchr(name, '.');
  if (dot == nullptr) return nullptr;
  const size_t keep = static_cast<size_t>(dot + 1 - path);
  const size_t length = keep + std::strlen(extension) + 1;
  if (length > 0xFFFF) return nullptr;
  auto* twin = static_cast<char*>(Clib()->ClibMalloc(static_cast<uint16_t>(length)));
  if (twin == nullptr) return nullptr;
  std::memcpy(twin, path, keep);
  std::strcpy(twin + keep, extension);
  return twin;
}

void FreeKeys(IniWriterKey* key) {
  while (key != nullptr) {
    IniWriterKey* next = key->next;
    Clib()->ClibFree(key->key);
    Clib()->ClibFree(key->value);
    Clib()->ClibFree(key);
    key = next;
  }
}

void FreeSections(IniWriterSection* section) {
  while (section != nullptr) {
    IniWriterSection* next = section->next;
    FreeKeys(section->keys);
    Clib()->ClibFree(section->name);
    Clib()->ClibFree(section);
    section = next;
  }
}

IniWriterSection* NewSection(const char* name, IniWriterSection** list) {
  auto* s = static_cast<IniWriterSection*>(Clib()->ClibMalloc(sizeof(IniWriterSection)));
  if (s == nullptr) return nullptr;
  *s = IniWriterSection{};
  s->name = Clib()->ClibStrdup(name);
  if (s->name == nullptr) {
    Clib()->ClibFree(s);
    return nullptr;
  }
  IniWriterSection** tail = list;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = s;
  return s;
}

IniWriterSection** FindIn(IniWriterSection** list, const char* name) {
  for (; *list != nullptr; list = &(*list)->next) {
    if (SameName((*list)->name, name)) return list;
  }
  return nullptr;
}

IniWriterKey** FindKey(IniWriterSection* section, const char* key) {
  for (IniWriterKey** k = &section->keys; *k != nullptr; k = &(*k)->next) {
    if (SameName((*k)->key, key)) return k;
  }
  return nullptr;
}

// Sets `key` in the section's list: in its place when present (unless the first entry of the
// key is to win, as when the file's entries are loaded), else at the end.
bool SetKey(IniWriterSection* section, const char* key, const char* value, bool keep_first) {
  IniWriterKey** found = FindKey(section, key);
  if (found != nullptr) {
    if (keep_first) return true;
    char* copy = Clib()->ClibStrdup(value);
    if (copy == nullptr) return false;
    Clib()->ClibFree((*found)->value);
    (*found)->value = copy;
    return true;
  }
  auto* k = static_cast<IniWriterKey*>(Clib()->ClibMalloc(sizeof(IniWriterKey)));
  if (k == nullptr) return false;
  k->next = nullptr;
  k->key = Clib()->ClibStrdup(key);
  k->value = Clib()->ClibStrdup(value);
  if (k->key == nullptr || k->value == nullptr) {
    Clib()->ClibFree(k->key);
    Clib()->ClibFree(k->value);
    Clib()->ClibFree(k);
    return false;
  }
  IniWriterKey** tail = &section->keys;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = k;
  return true;
}

uint32_t SplitAt(uint32_t offset, uint32_t length);

// How many entries the reader sees in the section: the lines after its header line, up to the
// next header, that hold a '=' and are no comment. False when the file cannot be read.
bool CountEntries(const IniWriterSection* section, uint32_t* count) {
  const int source = g_state->source;
  const int32_t end_of_file = Clib()->ClibSeek(source, 0, 2);
  if (end_of_file < 0) return false;
  const uint32_t length = static_cast<uint32_t>(end_of_file);
  const uint32_t to = SplitAt(section->end, length);
  uint32_t at = SplitAt(section->start, length);
  if (Clib()->ClibSeek(source, static_cast<int32_t>(at), 0) < 0) return false;
  *count = 0;
  bool header = true, line_start = true, comment = false, equals = false, text = true;
  char block[512];
  while (at < to) {
    const uint32_t want = to - at < sizeof block ? to - at : sizeof block;
    const int got = Clib()->ClibReadText(source, block, static_cast<uint16_t>(want));
    const int32_t now = Clib()->ClibSeek(source, 0, 1);
    if (got <= 0 || now <= static_cast<int32_t>(at)) return false;
    for (int i = 0; i < got; ++i) {
      const char c = block[i];
      if (c == '\r' || c == '\n') {
        if (!line_start && !header && !comment && equals) ++*count;
        if (!line_start) header = false;
        line_start = true;
        continue;
      }
      if (line_start) {
        comment = c == ';';
        equals = false;
        text = true;
        line_start = false;
      }
      if (c == '\0') text = false;
      if (c == '=' && text) equals = true;
    }
    at = static_cast<uint32_t>(now);
  }
  if (!line_start && !header && !comment && equals) ++*count;
  return true;
}

// The file's entries of an existing section, in file order; the first of a repeated key wins,
// as it does for the reader. The reader tells an entry with an empty key from none only by its
// index, so the entries are counted in the file first. Entries without a key (nobody can read
// them) and entries whose key the "key = value" form cannot carry (one that begins with ';' or
// '[' would come back as a comment or a header) are not carried over.
bool Load(IniWriterSection* section) {
  if (section->loaded) return true;
  uint32_t count = 0;
  if (!CountEntries(section, &count)) return false;
  char key[kEntrySize], value[kEntrySize];
  for (uint32_t index = 0; index < count && index < 0xFFFF; ++index) {
    g_state->profile->ProfileEnumEntry(section->name, static_cast<uint16_t>(index), key, sizeof key,
                                       value, sizeof value, g_state->path);
    if (!Acceptable(section->name, key, value)) continue;
    if (!SetKey(section, key, value, true)) return false;
  }
  section->loaded = true;
  return true;
}

// The section a change goes to: a changed existing section, the file's own (recorded now), a
// new one, or null when there is none.
IniWriterSection* Locate(const char* name, bool* existing) {
  *existing = true;
  IniWriterSection** found = FindIn(&g_state->changed, name);
  if (found != nullptr) return *found;
  uint32_t start = 0, end = 0;
  if (g_state->profile->ProfileLocateSection(name, &start, &end, g_state->path) != 0) {
    IniWriterSection* s = NewSection(name, &g_state->changed);
    if (s == nullptr) return nullptr;
    s->start = start;
    s->end = end;
    return s;
  }
  *existing = false;
  found = FindIn(&g_state->added, name);
  return found != nullptr ? *found : nullptr;
}

bool Record(const char* name, const char* key, const char* value) {
  bool existing = false;
  IniWriterSection* s = Locate(name, &existing);
  if (key == nullptr) {
    // The section goes: the file's is marked, a new one is dropped.
    if (s == nullptr) return !existing;
    if (existing) {
      s->deleted = true;
      FreeKeys(s->keys);
      s->keys = nullptr;
      s->loaded = true;  // what is written afterwards is all the section holds
      return true;
    }
    IniWriterSection** link = FindIn(&g_state->added, name);
    *link = s->next;
    s->next = nullptr;
    FreeSections(s);
    return true;
  }
  if (s == nullptr) {
    if (existing) return false;  // no memory for the record
    if (value == nullptr) return true;
    s = NewSection(name, &g_state->added);
    if (s == nullptr) return false;
  }
  if (existing && !Load(s)) return false;
  if (value == nullptr) {
    IniWriterKey** k = FindKey(s, key);
    if (k != nullptr) {
      IniWriterKey* gone = *k;
      *k = gone->next;
      gone->next = nullptr;
      FreeKeys(gone);
    }
    return true;
  }
  s->deleted = false;
  return SetKey(s, key, value, false);
}

void Reset() {
  IniWriterState* s = g_state;
  if (s->source >= 0) Clib()->ClibClose(s->source);
  if (s->temp >= 0) Clib()->ClibClose(s->temp);
  s->source = s->temp = -1;
  FreeSections(s->changed);
  FreeSections(s->added);
  s->changed = s->added = nullptr;
  Clib()->ClibFree(s->path);
  Clib()->ClibFree(s->temporary);
  s->path = s->temporary = nullptr;
}

// ---- The commit.

struct Output {
  int handle;
  bool ok = true;
  bool at_line_start = true;  // nothing written yet, or the last byte was an LF
};

void Write(Output* out, const char* data, uint32_t length) {
  if (!out->ok || length == 0) return;
  if (Clib()->ClibWrite(out->handle, data, static_cast<uint16_t>(length)) !=
      static_cast<int>(length)) {
    out->ok = false;
    return;
  }
  out->at_line_start = data[length - 1] == '\n';
}

void WriteText(Output* out, const char* text) {
  Write(out, text, static_cast<uint32_t>(std::strlen(text)));
}

// A section begins on a line of its own, also after a last line without its line end.
void StartLine(Output* out) {
  if (!out->at_line_start) WriteText(out, "\r\n");
}

void WriteSection(Output* out, const IniWriterSection* s) {
  if (s->deleted || s->keys == nullptr) return;
  StartLine(out);
  WriteText(out, "[");
  WriteText(out, s->name);
  WriteText(out, "]\r\n");
  for (const IniWriterKey* k = s->keys; k != nullptr; k = k->next) {
    WriteText(out, k->key);
    WriteText(out, " = ");
    WriteText(out, k->value);
    WriteText(out, "\r\n");
  }
}

// Copies [from, to) of the source in text mode: each LF goes out as CR LF, and an end-of-file
// mark that ends the file is dropped.
void Copy(Output* out, uint32_t from, uint32_t to, uint32_t length) {
  if (!out->ok || to <= from) return;
  const int source = g_state->source;
  uint32_t block = to - from < kCopyBlock ? to - from : kCopyBlock;
  char* buffer = nullptr;
  for (;;) {
    buffer = static_cast<char*>(Clib()->ClibMalloc(static_cast<uint16_t>(2 * block)));
    if (buffer != nullptr || block <= kCopyBlockMin) break;
    block /= 2;
  }
  if (buffer == nullptr || Clib()->ClibSeek(source, static_cast<int32_t>(from), 0) < 0) {
    if (buffer != nullptr) Clib()->ClibFree(buffer);
    out->ok = false;
    return;
  }
  uint32_t at = from;
  while (out->ok && at < to) {
    const uint32_t want = to - at < block ? to - at : block;
    const int got = Clib()->ClibReadText(source, buffer, static_cast<uint16_t>(want));
    const int32_t now = Clib()->ClibSeek(source, 0, 1);
    if (got <= 0 || now <= static_cast<int32_t>(at)) {
      out->ok = false;
      break;
    }
    uint32_t n = static_cast<uint32_t>(got);
    if (static_cast<uint32_t>(now) >= length && static_cast<uint8_t>(buffer[n - 1]) == kEndOfFile) {
      --n;
    }
    // Every LF becomes CR LF, from the back, inside the buffer's second half.
    uint32_t lines = 0;
    for (uint32_t i = 0; i < n; ++i) lines += buffer[i] == '\n' ? 1 : 0;
    uint32_t w = n + lines;
    for (uint32_t r = n; r-- > 0;) {
      buffer[--w] = buffer[r];
      if (buffer[r] == '\n') buffer[--w] = '\r';
    }
    Write(out, buffer, n + lines);
    at = static_cast<uint32_t>(now);
  }
  Clib()->ClibFree(buffer);
}

// Where a copy of the old text starts or stops beside a section: at the '[' of its header line,
// so that the line before keeps its line end.
uint32_t SplitAt(uint32_t offset, uint32_t length) {
  if (offset >= length) return length;
  char c = 0;
  if (Clib()->ClibSeek(g_state->source, static_cast<int32_t>(offset), 0) < 0 ||
      Clib()->ClibReadText(g_state->source, &c, 1) != 1) {
    return offset + 1;
  }
  return c == '[' ? offset : offset + 1;
}

bool Merge(Output* out) {
  const int source = g_state->source;
  const int32_t end = Clib()->ClibSeek(source, 0, 2);
  if (end < 0) return false;
  const uint32_t length = static_cast<uint32_t>(end);
  // The changed sections in the order of their places in the file.
  int count = 0;
  for (IniWriterSection* s = g_state->changed; s != nullptr; s = s->next) ++count;
  if (count == 0) {
    Copy(out, 0, length, length);
  } else {
    const uint32_t bytes = static_cast<uint32_t>(count) * sizeof(IniWriterSection*);
    if (bytes > 0xFFFF) return false;
    auto** order =
        static_cast<IniWriterSection**>(Clib()->ClibMalloc(static_cast<uint16_t>(bytes)));
    if (order == nullptr) return false;
    int n = 0;
    for (IniWriterSection* s = g_state->changed; s != nullptr; s = s->next) {
      int at = n++;
      while (at > 0 && order[at - 1]->start > s->start) {
        order[at] = order[at - 1];
        --at;
      }
      order[at] = s;
    }
    Copy(out, 0, SplitAt(order[0]->start, length), length);
    for (IniWriterSection* s = g_state->changed; s != nullptr; s = s->next) WriteSection(out, s);
    for (int i = 0; i < count; ++i) {
      const uint32_t from = SplitAt(order[i]->end, length);
      const uint32_t to = i + 1 < count ? SplitAt(order[i + 1]->start, length) : length;
      StartLine(out);
      Copy(out, from, to, length);
    }
    Clib()->ClibFree(order);
  }
  for (IniWriterSection* s = g_state->added; s != nullptr; s = s->next) WriteSection(out, s);
  return out->ok && Clib()->ClibCommit(out->handle) == 0;
}

// The new file takes the old one's place: the old one is kept as the ".bak" twin until the new
// one has its name, and comes back when the new one cannot get it.
bool Replace(const char* path, const char* temporary) {
  char* backup = Twin(path, "bak");
  if (backup == nullptr) return false;
  Clib()->ClibDosDelete(backup);
  bool ok = Clib()->ClibRename(path, backup) == 0;
  if (ok && Clib()->ClibRename(temporary, path) != 0) {
    Clib()->ClibRename(backup, path);
    ok = false;
  }
  if (ok) Clib()->ClibDosDelete(backup);
  Clib()->ClibFree(backup);
  return ok;
}

}  // namespace

void IniWriterAttach(IniWriterState* state, const VntClib* clib, const VntProfile* profile) {
  *state = IniWriterState{};
  state->clib = clib;
  state->profile = profile;
  state->source = state->temp = -1;
  g_state = state;
}

uint16_t UtilIniWrite(const char* section, const char* key, const char* value, const char* file) {
  IniWriterState* s = g_state;
  if (s == nullptr || section == nullptr || file == nullptr) return 0;
  if (!Acceptable(section, key, value)) return 0;
  if (s->path != nullptr && !SameName(s->path, file)) return 0;  // another file is being changed
  if (s->path == nullptr) {
    s->path = Clib()->ClibStrdup(file);
    s->temporary = s->path != nullptr ? Twin(file, "tmp") : nullptr;
    if (s->temporary == nullptr) {
      Clib()->ClibFree(s->path);
      s->path = nullptr;
      return 0;
    }
  }
  if (s->source < 0) {
    s->source = Clib()->ClibOpen(file, kClibOpenRead);
    if (s->source < 0) return 0;
  }
  // The temporary file afresh, for the latest call.
  if (s->temp >= 0) Clib()->ClibClose(s->temp);
  s->temp = Clib()->ClibOpen(s->temporary, kClibOpenWrite | kClibOpenCreate | kClibOpenTruncate);
  if (s->temp < 0) return 0;
  return Record(section, key, value) ? 1 : 0;
}

uint16_t UtilIniCommit(const char* file) {
  IniWriterState* s = g_state;
  if (s == nullptr) return 0;
  if (s->source < 0 && s->temp < 0) {
    if (s->path != nullptr) Reset();
    return 1;
  }
  if (file == nullptr || s->path == nullptr || !SameName(s->path, file) || s->source < 0 ||
      s->temp < 0) {
    IniWriterDiscard();
    return 0;
  }
  Output out{s->temp};
  bool ok = Merge(&out);
  Clib()->ClibClose(s->source);
  Clib()->ClibClose(s->temp);
  s->source = s->temp = -1;
  // The reader lets go of the file and forgets its sections.
  s->profile->ProfileForgetFile(s->path);
  ok = ok && Replace(s->path, s->temporary);
  if (!ok) Clib()->ClibDosDelete(s->temporary);
  Reset();
  return ok ? 1 : 0;
}

void IniWriterDiscard() {
  IniWriterState* s = g_state;
  if (s == nullptr) return;
  const bool made = s->temp >= 0;
  if (s->source >= 0) Clib()->ClibClose(s->source);
  if (s->temp >= 0) Clib()->ClibClose(s->temp);
  s->source = s->temp = -1;
  if (made) Clib()->ClibDosDelete(s->temporary);
  Reset();
}
