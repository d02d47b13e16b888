/*
 * Looks up connection entries and their transports in the INI files and prepares the text of entry
 * lines for the UI modules. The lookups go through the profile table and INI paths of the caller's
 * attach record and keep no state between calls. An entry's own value comes from APPSRV.INI, and
 * what it leads to, such as a transport's section, from MODULE.INI. Blocks handed out come from
 * the record's C library and belong to the caller.
 */
#include "uiframe/entries.h"

#include <cstring>

#include "engine/vntclib.h"
#include "host/vntprofile.h"

namespace {

constexpr uint16_t kListStep = 1024;
constexpr uint16_t kUseSerialSize = 9;

// Folds only a to z, so other characters must match exactly. Equal texts end at their common NUL;
// "Yes" against "Yes1" stops at NUL against '1'.
bool SameText(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const char x = *a >= 'a' && *a <= 'z' ? static_cast<char>(*a - 32) : *a;
    const char y = *b >= 'a' && *b <= 'z' ? static_cast<char>(*b - 32) : *b;
    if (x != y) return false;
    if (x == '\0') return true;
  }
}

}  // namespace

uint16_t FrameUiGetEntryString(const UiAttachRecord& record, const char* section,
                               const char* second, const char* key, char* buffer, uint16_t size) {
  // Without room for a NUL nothing can be written, so the buffer stays untouched.
  if (buffer == nullptr || size == 0) return 0;
  buffer[0] = '\0';
  const VntProfile* profile = record.profile;
  if (profile == nullptr) return 0;
  profile->ProfileGetString(section, key, "", buffer, size, record.ini_names.appsrv_ini);
  if (buffer[0] == '\0' && second != nullptr) {
    profile->ProfileGetString(second, key, "", buffer, size, record.ini_names.module_ini);
  }
  // A key that is present but empty counts as not found, here as for the second lookup.
  return buffer[0] != '\0' ? 1 : 0;
}

uint16_t FrameUiUsesSerialDevice(const UiAttachRecord& record, const char* entry,
                                 const char* transport) {
  const VntProfile* profile = record.profile;
  if (profile == nullptr) return 0;
  char name[kFrameUiTransportNameSize + 1];
  if (transport == nullptr) {
    profile->ProfileGetString(entry, "TransportDriver", kFrameUiDefaultTransport, name, sizeof name,
                              record.ini_names.appsrv_ini);
    transport = name;
  }
  // A missing key leaves this empty, which compares unequal to "Yes" and gives 0.
  char value[kUseSerialSize + 1];
  profile->ProfileGetString(transport, "UseSerialDevice", "", value, sizeof value,
                            record.ini_names.module_ini);
  return SameText(value, "Yes") ? 1 : 0;
}

// The buffer needs size + 1 bytes, since the NUL may go to buffer[size].
void FrameUiCutString(char* buffer, uint16_t size) {
  if (buffer != nullptr && std::memchr(buffer, '\0', size) == nullptr) buffer[size] = '\0';
}

uint16_t FrameUiReadEntryList(const UiAttachRecord& record, char** out) {
  *out = nullptr;
  const VntClib* clib = record.clib;
  if (clib == nullptr || record.profile == nullptr) return 0;
  uint32_t size = kListStep;
  for (;;) {
    auto* block = static_cast<char*>(clib->ClibMallocFar(size));
    if (block == nullptr) return 0;
    const uint32_t used = record.profile->ProfileGetString(
        kFrameUiEntryListSection, nullptr, "", block, size, record.ini_names.appsrv_ini);
    // A section that filled the block comes cut with two NULs: ask again with more room.
    if (used + 2 < size) {
      *out = block;
      return 1;
    }
    // With 1024 bytes, 1021 used is accepted, while 1022 counts as cut and leads to a try with
    // 2048.
    clib->ClibFree(block);
    size += kListStep;
  }
}

// "  Office = x" gives "Office"; a line without '=' is taken whole.
char* FrameUiKeyOfLine(const UiAttachRecord& record, const char* line) {
  while (*line == ' ' || *line == '\t') ++line;
  size_t length = 0;
  while (line[length] != '\0' && line[length] != '=') ++length;
  while (length > 0 && (line[length - 1] == ' ' || line[length - 1] == '\t')) --length;
  auto* key = static_cast<char*>(record.clib->ClibMallocFar(static_cast<uint32_t>(length) + 1));
  if (key == nullptr) return nullptr;
  std::memcpy(key, line, length);
  key[length] = '\0';
  return key;
}

// The result may point inside the text, so a heap block must be freed by its original pointer.
// Tabs stay.
char* FrameUiTrim(char* text) {
  while (*text == ' ') ++text;
  size_t length = std::strlen(text);
  while (length > 0 && text[length - 1] == ' ') text[--length] = '\0';
  return text;
}
