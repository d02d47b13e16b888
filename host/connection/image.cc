// The connection image: the entry, the client settings, the device and driver sections of the
// three INI files and the caller's overrides, merged into one MemIniImage for the engine.
//
// Section and key names compare without regard to case everywhere, as the INI reader does: a
// section whose header differs in case only from its name in [ApplicationServers] is still a
// connection entry, and never reaches the drivers as a driver section.
#include <cstring>

#include "engine/memimage.h"
#include "engine/vntclib.h"
#include "host/vntprofile.h"
#include "internal.h"

using hostconn::Allocate;
using hostconn::Append;
using hostconn::AppendString;
using hostconn::BlockValue;
using hostconn::Bytes;
using hostconn::Env;
using hostconn::Free;
using hostconn::IsBlank;
using hostconn::Release;
using hostconn::SameName;
using hostconn::ToBlock;

namespace {

constexpr uint32_t kReadStep = 1024;
// A section whose text is larger than this can never stand in an image.
constexpr uint32_t kReadLimit = kMemIniImageMax + 2;

const VntProfile* Profile() {
  return Env().profile;
}

// Trailing characters a key or a value loses.
bool IsTrailing(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The value the override keys give `key`, or null.
const char* OverrideValue(const HostOverrideKeys* keys, const char* key, uint32_t key_length) {
  if (keys == nullptr) return nullptr;
  for (uint16_t i = 0; i < keys->count && i < 2; ++i) {
    const char* value = BlockValue(keys->blocks[i], key, key_length);
    if (value != nullptr) return value;
  }
  return nullptr;
}

// A heap copy of a body.
bool CopyBlock(const HostBlock* from, HostBlock* to) {
  *to = HostBlock{};
  char* data = static_cast<char*>(Allocate(from->length));
  if (data == nullptr) return false;
  memcpy(data, from->data, from->length);
  to->data = data;
  to->length = from->length;
  return true;
}

// Makes a section of `body` (taken over on success) and puts it in front of the image.
Status PutInFront(HostImage* image, HostBlock* body, const char* name) {
  HostImageSection* section;
  Status status = AddHeaderSection(body, name, &section);
  if (status != STATUS_SUCCESS) return status;
  status = ConcatSections(image, section);
  if (status != STATUS_SUCCESS) {
    HostBlock back = section->body;
    section->body = HostBlock{};
    HostImage alone{section, 0};
    HostImageFree(&alone);
    *body = back;
  }
  return status;
}

// ----- The section names of an INI file, in file order, as the INI reader sees them: a line
// that begins with '[' and holds a ']' heads the section named by the text between them.

struct SectionNode {
  SectionNode* next;
  uint16_t kind;  // 0 done, 1 section, 2 the current transport's section
  const char* file;
  char* name;  // follows the node in the same block
};

constexpr uint16_t kNodeDone = 0;
constexpr uint16_t kNodeSection = 1;
constexpr uint16_t kNodeTransport = 2;

struct SectionList {
  SectionNode* first = nullptr;
  SectionNode** tail = &first;
};

bool AddNode(SectionList* list, const char* file, const char* name, uint32_t length,
             uint16_t kind) {
  SectionNode* node = static_cast<SectionNode*>(Allocate(sizeof(SectionNode) + length + 1));
  if (node == nullptr) return false;
  node->next = nullptr;
  node->kind = kind;
  node->file = file;
  node->name = reinterpret_cast<char*>(node + 1);
  memcpy(node->name, name, length);
  node->name[length] = '\0';
  *list->tail = node;
  list->tail = &node->next;
  return true;
}

void FreeList(SectionList* list) {
  while (list->first != nullptr) {
    SectionNode* node = list->first;
    list->first = node->next;
    Free(node);
  }
  list->tail = &list->first;
}

// Which sections of a file go into the image, and as what kind (0: left out).
struct Selection {
  const char* file;
  const HostBlock* excluded_keys;  // sections named by a key of this body are left out
  const char* transport;           // the current transport: kind 2, not left out
};

uint16_t KindOf(const Selection& selection, const char* name) {
  if (SameName(name, "Farscope")) return kNodeDone;
  if (selection.transport != nullptr && SameName(name, selection.transport)) {
    return kNodeTransport;
  }
  if (selection.excluded_keys != nullptr &&
      BlockValue(selection.excluded_keys, name, static_cast<uint32_t>(strlen(name))) != nullptr) {
    return kNodeDone;
  }
  return kNodeSection;
}

// Appends the selected sections of the file to the list. A file that cannot be opened has none.
Status CollectSections(const Selection& selection, SectionList* list) {
  const VntClib* clib = Env().clib;
  ClibStream* stream = clib->ClibFileOpen(selection.file, "rb");
  if (stream == nullptr) return STATUS_SUCCESS;
  Bytes name;
  bool ok = true;
  bool line_start = true;
  // In a header line: 1 collecting the name, 2 the name is complete, 0 not a header.
  int header = 0;
  uint8_t chunk[512];
  for (;;) {
    uint16_t n = clib->ClibFileRead(chunk, 1, sizeof(chunk), stream);
    if (n > sizeof(chunk)) n = sizeof(chunk);
    for (uint16_t i = 0; i < n && ok; ++i) {
      const char c = static_cast<char>(chunk[i]);
      if (c == '\r' || c == '\n') {
        line_start = true;
        header = 0;
        continue;
      }
      if (line_start) {
        line_start = false;
        header = c == '[' ? 1 : 0;
        name.used = 0;
        continue;
      }
      if (header != 1) continue;
      if (c == '\0') {
        header = 0;  // the line's text ends here for the reader
      } else if (c == ']') {
        header = 2;
        ok = Append(&name, "", 1);
        // The reader cannot look up a section without a name.
        if (ok && name.used > 1) {
          const uint16_t kind = KindOf(selection, name.data);
          if (kind != kNodeDone) ok = AddNode(list, selection.file, name.data, name.used - 1, kind);
        }
      } else if (name.used < kReadLimit) {
        ok = Append(&name, &c, 1);
      } else {
        header = 0;  // a name no image could hold
      }
    }
    if (n < sizeof(chunk) || !ok) break;
  }
  Release(&name);
  clib->ClibFileClose(stream);
  return ok ? STATUS_SUCCESS : ERR_NO_MEMORY;
}

// The [Server] section's first lines: the overrides as "key=value".
Status OverrideBlock(const HostConnectionOverride* overrides, HostBlock* block) {
  *block = HostBlock{};
  Bytes out;
  bool ok = true;
  for (const HostConnectionOverride* o = overrides; o != nullptr && o->key != nullptr; ++o) {
    if (o->value == nullptr || o->value[0] == '\0') continue;
    // A key beginning with '[' would end the section for every reader of the image.
    if (o->key[0] == '[') continue;
    ok = ok && Append(&out, o->key, static_cast<uint32_t>(strlen(o->key))) &&
         Append(&out, "=", 1) && AppendString(&out, o->value);
  }
  if (!ok || !Append(&out, "", 1)) {
    Release(&out);
    return ERR_BAD_OVERRIDES;
  }
  ToBlock(&out, block);
  return STATUS_SUCCESS;
}

// The working state of one build; everything in it is freed at the end.
struct Build {
  HostImage image{};
  HostBlock pieces[6]{};
  SectionList list;
  HostBlock application_servers{};
  HostBlock transports{};
  char device_name[256] = {};
};

// The pieces are one step's working bodies: each step leaves them empty.
void FreePieces(Build* b) {
  for (HostBlock& piece : b->pieces) HostBlockFree(&piece);
}

void FreeBuild(Build* b) {
  HostImageFree(&b->image);
  FreePieces(b);
  FreeList(&b->list);
  HostBlockFree(&b->application_servers);
  HostBlockFree(&b->transports);
}

// The [Server] section: the overrides, then the entry's keys they lack.
Status BuildServer(Build* b, const char* entry, const HostConnectionOverride* overrides,
                   const char* appsrv_ini) {
  HostBlock& pairs = b->pieces[0];
  HostBlock& own = b->pieces[1];
  HostBlock& server = b->pieces[2];
  Status status = OverrideBlock(overrides, &pairs);
  if (status != STATUS_SUCCESS) return status;
  status = HostReadSection(appsrv_ini, entry, nullptr, &own);
  if (status == ERR_MISSING_SECTION) return ERR_MISSING_CONNECTION_SECTION;
  if (status != STATUS_SUCCESS) return status;
  status = CombinePrivateProfileEntries(&pairs, &own, &server);
  if (status != STATUS_SUCCESS) return status;
  return PutInFront(&b->image, &server, "Server");
}

// The [Farscope] section: APPSRV.INI's with the client name, then the keys only FARSCOPE.INI
// holds, then those only MODULE.INI holds.
Status BuildFarscope(Build* b, const HostOverrideKeys* keys, const char* appsrv_ini,
                     const char* farscope_ini, const char* module_ini) {
  HostBlock& own = b->pieces[0];
  HostBlock& client = b->pieces[1];
  HostBlock& module = b->pieces[2];
  HostBlock& first = b->pieces[3];
  HostBlock& all = b->pieces[4];
  Status status = HostReadSection(appsrv_ini, "Farscope", keys, &own);
  if (status != STATUS_SUCCESS) return status;
  const char* client_name = Env().client_name != nullptr ? Env().client_name : "";
  status = AddEntrySection(&own, "ClientName", client_name);
  if (status != STATUS_SUCCESS) return status;
  status = HostReadSection(farscope_ini, "Farscope", keys, &client);
  if (status == STATUS_SUCCESS) status = HostReadSection(module_ini, "Farscope", keys, &module);
  if (status == ERR_MISSING_SECTION) return ERR_MISSING_CLIENT_SECTION;
  if (status != STATUS_SUCCESS) return status;
  status = CombinePrivateProfileEntries(&own, &client, &first);
  if (status == STATUS_SUCCESS) status = CombinePrivateProfileEntries(&first, &module, &all);
  if (status != STATUS_SUCCESS) return status;
  return PutInFront(&b->image, &all, "Farscope");
}

// One driver section: its body from every file that has it (earlier files win), in front of the
// image; the device section also as "Serial Port", the transport's as "Transport". The copies
// are made of the combined body, so that they hold every key the section has.
Status BuildDriverSection(Build* b, SectionNode* node, const HostOverrideKeys* keys,
                          const char* transport) {
  HostBlock& body = b->pieces[0];
  HostBlock& more = b->pieces[1];
  HostBlock& combined = b->pieces[2];
  HostBlock& copy = b->pieces[3];
  Status status = HostReadSectionOrEmpty(node->file, node->name, keys, &body);
  if (status != STATUS_SUCCESS) return status;
  bool is_transport = node->kind == kNodeTransport;
  int occurrences = 1;
  for (SectionNode* later = node->next; later != nullptr; later = later->next) {
    if (later->kind == kNodeDone || !SameName(later->name, node->name)) continue;
    if (++occurrences == 4) return ERR_REPEATED_SECTIONS;
    if (later->kind == kNodeTransport) is_transport = true;
    later->kind = kNodeDone;
    status = HostReadSectionOrEmpty(later->file, later->name, keys, &more);
    if (status != STATUS_SUCCESS) return status;
    status = CombinePrivateProfileEntries(&body, &more, &combined);
    if (status != STATUS_SUCCESS) return status;
    HostBlockFree(&body);
    HostBlockFree(&more);
    body = combined;
    combined = HostBlock{};
  }
  node->kind = kNodeDone;
  if (b->device_name[0] != '\0' && SameName(node->name, b->device_name)) {
    if (!CopyBlock(&body, &copy)) return ERR_ADD_HEADER_SECTION;
    status = PutInFront(&b->image, &copy, "Serial Port");
    if (status != STATUS_SUCCESS) return status;
  }
  if (is_transport || SameName(node->name, transport)) {
    if (!CopyBlock(&body, &copy)) return ERR_ADD_HEADER_SECTION;
    status = PutInFront(&b->image, &copy, "Transport");
    if (status != STATUS_SUCCESS) return status;
  }
  return PutInFront(&b->image, &body, node->name);
}

Status BuildImage(Build* b, const char* entry, const char* transport,
                  const HostConnectionOverride* overrides, const char* appsrv_ini,
                  const char* farscope_ini, const char* module_ini) {
  const VntProfile* profile = Profile();
  // 1. The entry's device.
  profile->ProfileGetString(entry, "DeviceName", "", b->device_name, sizeof(b->device_name),
                            appsrv_ini);
  // 2, 3. [Server].
  Status status = BuildServer(b, entry, overrides, appsrv_ini);
  FreePieces(b);
  if (status != STATUS_SUCCESS) return status;
  // 4. The override keys: [Server]'s lines.
  HostOverrideKeys keys{{&b->image.first->body, nullptr}, 1};
  // 5. [Farscope], when APPSRV.INI has one; then the keys are [Farscope]'s and [Server]'s.
  if (profile->ProfileLocateSection("Farscope", nullptr, nullptr, appsrv_ini) != 0) {
    status = BuildFarscope(b, &keys, appsrv_ini, farscope_ini, module_ini);
    FreePieces(b);
    if (status != STATUS_SUCCESS) return status;
    keys = HostOverrideKeys{{&b->image.first->body, &b->image.first->next->body}, 2};
  }
  // 6. The driver sections of the three files.
  status =
      HostReadSectionOrEmpty(appsrv_ini, "ApplicationServers", nullptr, &b->application_servers);
  if (status == STATUS_SUCCESS) {
    status = HostReadSectionOrEmpty(module_ini, "TransportDriver", nullptr, &b->transports);
  }
  if (status != STATUS_SUCCESS) return status;
  const Selection files[3] = {{appsrv_ini, &b->application_servers, nullptr},
                              {farscope_ini, nullptr, nullptr},
                              {module_ini, &b->transports, transport}};
  for (const Selection& selection : files) {
    status = CollectSections(selection, &b->list);
    if (status != STATUS_SUCCESS) return status;
  }
  // 7. Each section once, in front of the image.
  for (SectionNode* node = b->list.first; node != nullptr; node = node->next) {
    if (node->kind == kNodeDone) continue;
    status = BuildDriverSection(b, node, &keys, transport);
    FreePieces(b);
    if (status != STATUS_SUCCESS) return status;
  }
  return STATUS_SUCCESS;
}

}  // namespace

Status HostReadSection(const char* file, const char* section, const HostOverrideKeys* keys,
                       HostBlock* body) {
  *body = HostBlock{};
  const VntProfile* profile = Profile();
  if (profile == nullptr || Env().clib == nullptr) return ERR_NULL_POINTER;
  if (section == nullptr || profile->ProfileLocateSection(section, nullptr, nullptr, file) == 0) {
    return HostBlockEmpty(body) ? ERR_MISSING_SECTION : ERR_NO_MEMORY;
  }
  // The section's whole text, in a buffer grown while the text fills it.
  char* text = nullptr;
  uint32_t length = 0;
  for (uint32_t size = kReadStep;; size += kReadStep) {
    Free(text);
    text = static_cast<char*>(Allocate(size));
    if (text == nullptr) return ERR_NO_MEMORY;
    length = profile->ProfileGetString(section, nullptr, "", text, size, file);
    if (length != size - 2) break;
    if (size >= kReadLimit) {
      Free(text);
      return ERR_CONCAT_SECTIONS;
    }
  }
  Bytes out;
  bool ok = true;
  for (uint32_t at = 0; ok && at < length && text[at] != '\0';) {
    const char* line = text + at;
    const uint32_t line_length = static_cast<uint32_t>(strnlen(line, length - at));
    at += line_length + 1;
    const char* equals = static_cast<const char*>(memchr(line, '=', line_length));
    if (equals == nullptr) continue;
    const char* key = line;
    const char* key_end = equals;
    const char* value = equals + 1;
    const char* value_end = line + line_length;
    while (key < key_end && IsBlank(*key)) ++key;
    while (key_end > key && IsTrailing(key_end[-1])) --key_end;
    while (value < value_end && IsBlank(*value)) ++value;
    while (value_end > value && IsTrailing(value_end[-1])) --value_end;
    if (key < key_end && *key == '[') continue;
    const uint32_t key_length = static_cast<uint32_t>(key_end - key);
    const char* given = OverrideValue(keys, key, key_length);
    ok = Append(&out, key, key_length) && Append(&out, "=", 1);
    if (ok && given != nullptr) {
      ok = AppendString(&out, given);
    } else if (ok) {
      ok = Append(&out, value, static_cast<uint32_t>(value_end - value)) && Append(&out, "", 1);
    }
  }
  Free(text);
  if (!ok || !Append(&out, "", 1)) {
    Release(&out);
    return ERR_NO_MEMORY;
  }
  ToBlock(&out, body);
  return STATUS_SUCCESS;
}

Status HostReadSectionOrEmpty(const char* file, const char* section, const HostOverrideKeys* keys,
                              HostBlock* body) {
  Status status = HostReadSection(file, section, keys, body);
  return status == ERR_MISSING_SECTION ? STATUS_SUCCESS : status;
}

Status HostBuildConnectionImage(uint16_t handle, const char* entry, const char* transport,
                                const HostConnectionOverride* overrides, const char* appsrv_ini,
                                const char* farscope_ini, const char* module_ini) {
  if (Profile() == nullptr || Env().clib == nullptr || Env().engine == nullptr) {
    return ERR_NULL_POINTER;
  }
  if (entry == nullptr || transport == nullptr) return ERR_INVALID_PARAMETER;
  Build b;
  Status status = BuildImage(&b, entry, transport, overrides, appsrv_ini, farscope_ini, module_ini);
  // 8. The encoded image (its first byte the leading NUL) to the engine, which keeps a copy.
  char* bytes = nullptr;
  uint32_t size = 0;
  if (status == STATUS_SUCCESS) status = HostImageEncode(&b.image, &bytes, &size);
  FreeBuild(&b);
  if (status != STATUS_SUCCESS) return status;
  status = hostconn::EngineApplySettings(handle, bytes);
  Free(bytes);
  return status;
}
