// The entry routines: the rules on new names, Delete, Copy and the copy of a section that Copy and
// a rename share.
#include <cstring>

#include "engine/vntclib.h"
#include "engine/vntlog.h"
#include "host/vntprofile.h"
#include "internal.h"
#include "setup/iniwriter.h"

namespace setupdlg {

namespace {

constexpr uint32_t kSectionStep = 1024;

// Sections of APPSRV.INI that hold the client's own settings, never an entry.
const char* const kReservedSections[] = {"Farscope", kListSection, "Dialing Prefixes"};

// The characters an entry name cannot hold: those of DOS file names, and those that would change
// the entry file's lines ('=' ends a list key, ';' begins a comment).
constexpr char kRefusedCharacters[] = "\\/:*?\"<>|,.()[]=;";

char Fold(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// A trimmed stretch of a line.
struct Span {
  const char* text;
  size_t length;
};

Span Trimmed(const char* from, const char* to) {
  while (from < to && IsBlank(*from)) ++from;
  while (to > from && IsBlank(to[-1])) --to;
  return Span{from, static_cast<size_t>(to - from)};
}

bool SameSpan(Span a, Span b) {
  if (a.length != b.length) return false;
  for (size_t i = 0; i < a.length; ++i) {
    if (Fold(a.text[i]) != Fold(b.text[i])) return false;
  }
  return true;
}

// The key of a "key=value" line, or an empty span for a line without '='.
Span KeyOf(const char* line) {
  const char* equals = std::strchr(line, '=');
  if (equals == nullptr) return Span{line, 0};
  return Trimmed(line, equals);
}

}  // namespace

char* ReadSectionLines(const SetupContext& c, const char* section, const char* file,
                       uint16_t step) {
  const VntClib* clib = c.head.clib;
  for (uint32_t size = step; size <= 0xFFFF; size += step) {
    auto* block = static_cast<char*>(clib->ClibMallocFar(size));
    if (block == nullptr) return nullptr;
    const uint32_t used = c.head.profile->ProfileGetString(section, nullptr, "", block, size, file);
    // A section that filled the block comes cut with two NULs: ask again with more room.
    if (used + 2 < size) return block;
    clib->ClibFree(block);
  }
  return nullptr;
}

bool SameNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (Fold(*a) != Fold(*b)) return false;
    if (*a == '\0') return true;
  }
}

uint16_t WriteEntry(const SetupContext& c, const char* operation, const char* section,
                    const char* key, const char* value) {
  const char* file = c.head.ini_names.appsrv_ini;
  if (UtilIniWrite(section, key, value, file) != 0) return 1;
  if (c.head.log != nullptr) {
    const bool secret = key != nullptr && SameNoCase(key, "Password");
    const char* shown = value == nullptr ? "" : secret ? "(not shown)" : value;
    c.head.log->LogPrintf(kLogClassNormal, kLogEventErrors,
                          "SETUPDLG %s: INI write failed sec(%s) key(%s) val(%s) fil(%s)",
                          operation, section, key != nullptr ? key : "", shown, file);
  }
  return 0;
}

bool CopySection(const SetupContext& c, const char* from, const char* to) {
  const char* file = c.head.ini_names.appsrv_ini;
  char* block = ReadSectionLines(c, from, file, kSectionStep);
  if (block == nullptr) return false;
  UtilIniWrite(to, nullptr, nullptr, file);
  char key[kValueSize + 1], value[kValueSize + 1];
  for (const char* line = block; *line != '\0'; line += std::strlen(line) + 1) {
    const Span k = KeyOf(line);
    if (k.length == 0 || k.length > kValueSize) continue;
    bool seen = false;
    for (const char* before = block; before < line && !seen; before += std::strlen(before) + 1) {
      seen = SameSpan(KeyOf(before), k);
    }
    if (seen) continue;
    const char* equals = std::strchr(line, '=');
    const Span v = Trimmed(equals + 1, equals + std::strlen(equals));
    if (v.length > kValueSize) continue;
    std::memcpy(key, k.text, k.length);
    key[k.length] = '\0';
    std::memcpy(value, v.text, v.length);
    value[v.length] = '\0';
    UtilIniWrite(to, key, value, file);
  }
  c.head.clib->ClibFree(block);
  return true;
}

}  // namespace setupdlg

using setupdlg::kListSection;

SetupNameProblem SetupCheckNewName(const SetupContext& c, const char* name) {
  const size_t length = std::strlen(name);
  if (length == 0) return SetupNameProblem::kEmpty;
  if (length > kSetupNameSize) return SetupNameProblem::kCharacter;
  for (const char* p = name; *p != '\0'; ++p) {
    const auto u = static_cast<unsigned char>(*p);
    if (u < 0x20 || u == 0x7F || std::strchr(setupdlg::kRefusedCharacters, *p) != nullptr) {
      return SetupNameProblem::kCharacter;
    }
  }
  for (const char* reserved : setupdlg::kReservedSections) {
    if (setupdlg::SameNoCase(name, reserved)) return SetupNameProblem::kInUse;
  }
  // Any section of that name counts, not only one that makes an entry: no section is ever
  // overwritten by a new, copied or renamed entry.
  if (c.head.profile->ProfileLocateSection(name, nullptr, nullptr, c.head.ini_names.appsrv_ini) !=
      0) {
    return SetupNameProblem::kInUse;
  }
  return SetupNameProblem::kNone;
}

uint16_t SetupDeleteEntry(const SetupContext& c, const char* name) {
  if (name == nullptr || name[0] == '\0') return 0;
  // The client's own sections are never deleted as an entry's, whatever the list holds.
  for (const char* reserved : setupdlg::kReservedSections) {
    if (setupdlg::SameNoCase(name, reserved)) return 0;
  }
  const char* file = c.head.ini_names.appsrv_ini;
  if (UtilIniWrite(kListSection, name, nullptr, file) != 0 &&
      UtilIniWrite(name, nullptr, nullptr, file) != 0) {
    return UtilIniCommit(file) != 0 ? 1 : 0;
  }
  IniWriterDiscard();
  return 0;
}

uint16_t SetupCopyEntry(const SetupContext& c, const char* from, const char* to) {
  if (from == nullptr || to == nullptr || from[0] == '\0') return 0;
  if (SetupCheckNewName(c, to) != SetupNameProblem::kNone) return 0;
  const char* file = c.head.ini_names.appsrv_ini;
  if (UtilIniWrite(kListSection, to, "", file) == 0 || !setupdlg::CopySection(c, from, to)) {
    IniWriterDiscard();
    return 0;
  }
  return UtilIniCommit(file) != 0 ? 1 : 0;
}
