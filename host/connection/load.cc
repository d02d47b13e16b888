// Driver selection and loading for one connection: the transport named by the entry, the
// protocol drivers both the WinStation driver and the transport support and the entry switches
// on, the WinStation driver, then the virtual drivers the configuration allows, each only while
// the heap keeps LowMemReserve bytes free.
//
// A driver's file name comes from an INI value. It is taken only as a bare file name in the
// module directory: a value holding a drive or a path separator, or one too long for the name
// buffer, is refused as if the name were missing, never cut or followed.
#include <cstring>

#include "engine/vntclib.h"
#include "host/vntprofile.h"
#include "internal.h"

using hostconn::Allocate;
using hostconn::CopyBounded;
using hostconn::Env;
using hostconn::Free;
using hostconn::SameName;
using hostconn::StartsWith;

namespace {

constexpr uint32_t kDefaultLowMemReserve = 51200;
constexpr uint32_t kNameBufferSize = 15;  // a driver's file name, at most 14 characters
constexpr uint32_t kTextSize = 256;
constexpr uint32_t kDeviceNameSize = 60;
constexpr uint32_t kKeyNameSize = 20;

// What the configured virtual drivers need, for the report of a memory shortage.
struct Flags {
  bool audio = false;
  bool vesa = false;
};

// A driver's file name from its MODULE.INI section: `missing` when it is empty or not a bare file
// name that fits the name buffer, ERR_VD_DISABLED for "Unsupported".
Status DriverFile(const char* module_ini, const char* section, const char* key, Status missing,
                  char* name) {
  char value[kTextSize];
  Env().profile->ProfileGetString(section, key, "", value, sizeof(value), module_ini);
  if (value[0] == '\0') return missing;
  if (SameName(value, "Unsupported")) return ERR_VD_DISABLED;
  if (strlen(value) >= kNameBufferSize || strpbrk(value, "\\/:") != nullptr) return missing;
  CopyBounded(name, kNameBufferSize, value);
  return STATUS_SUCCESS;
}

// ----- Key lists.

struct NameNode {
  NameNode* next;
  uint16_t flag;
  char* name;  // follows the node in the same block
};

void FreeNames(NameNode* list) {
  while (list != nullptr) {
    NameNode* next = list->next;
    Free(list);
    list = next;
  }
}

bool IsNameEnd(char c) {
  return c == ' ' || c == ',' || c == '\t' || c == '\n' || c == '\0';
}

bool IsNameSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n';
}

// Splits a list at its commas: a name ends at the first blank, comma, tab or newline; blanks, tabs
// and newlines in front of it are skipped. False when the heap has no room.
bool SplitList(const char* text, NameNode** list) {
  *list = nullptr;
  NameNode** tail = list;
  const char* p = text;
  while (*p != '\0') {
    while (IsNameSpace(*p)) ++p;
    const char* start = p;
    while (!IsNameEnd(*p)) ++p;
    const uint32_t length = static_cast<uint32_t>(p - start);
    if (length > 0) {
      NameNode* node = static_cast<NameNode*>(Allocate(sizeof(NameNode) + length + 1));
      if (node == nullptr) {
        FreeNames(*list);
        *list = nullptr;
        return false;
      }
      node->next = nullptr;
      node->flag = 0;
      node->name = reinterpret_cast<char*>(node + 1);
      memcpy(node->name, start, length);
      node->name[length] = '\0';
      *tail = node;
      tail = &node->next;
    }
    while (*p != '\0' && *p != ',') ++p;  // the rest of this list item
    if (*p == ',') ++p;
  }
  return true;
}

bool ListHolds(const NameNode* list, const char* name) {
  for (; list != nullptr; list = list->next) {
    if (SameName(list->name, name)) return true;
  }
  return false;
}

const char* OverrideValue(const HostConnectionOverride* overrides, const char* key) {
  for (const HostConnectionOverride* o = overrides; o != nullptr && o->key != nullptr; ++o) {
    if (SameName(o->key, key) && o->value != nullptr && o->value[0] != '\0') return o->value;
  }
  return nullptr;
}

uint32_t HeapFree() {
  uint32_t size = 0;
  uint32_t total_free = 0;
  uint32_t largest = 0;
  Env().clib->ClibHeapStats(&size, &total_free, &largest);
  return total_free;
}

// The arguments and the working buffers of one load.
struct Load {
  uint16_t handle;
  const char* entry;
  const HostConnectionOverride* overrides;
  const char* appsrv_ini;
  const char* module_ini;
  const char* farscope_ini;
  uint32_t reserve;
  char* name;       // 15 bytes: a driver's file name
  char* transport;  // 256 bytes: the entry's transport
  char* wd;         // 256 bytes: the entry's WinStation driver
  char device[kDeviceNameSize];
  Flags flags;
};

// Protocol drivers: the WinStation driver's ProtocolSupport list in its order, each name the
// transport's own list holds too, when the entry switches it on.
Status LoadProtocolDrivers(Load* l) {
  const VntProfile* profile = Env().profile;
  char text[kTextSize];
  NameNode* wanted = nullptr;
  NameNode* supported = nullptr;
  profile->ProfileGetString(l->wd, "ProtocolSupport", "", text, sizeof(text), l->module_ini);
  bool ok = SplitList(text, &wanted);
  profile->ProfileGetString(l->transport, "ProtocolSupport", "", text, sizeof(text), l->module_ini);
  ok = ok && SplitList(text, &supported);
  Status status = ok ? STATUS_SUCCESS : ERR_NO_MEMORY;
  for (NameNode* n = wanted; ok && n != nullptr; n = n->next) {
    n->flag = ListHolds(supported, n->name) ? 1 : 0;
  }
  for (NameNode* n = wanted; status == STATUS_SUCCESS && n != nullptr; n = n->next) {
    if (n->flag == 0) continue;
    char value[kTextSize];
    if (SameName(n->name, "Modem")) {
      profile->ProfileGetString(l->device, "Modem", "", value, sizeof(value), l->farscope_ini);
    } else {
      profile->ProfileGetString(l->transport, n->name, "", value, sizeof(value), l->module_ini);
      char own[kTextSize];
      profile->ProfileGetString(l->entry, n->name, "", own, sizeof(own), l->appsrv_ini);
      if (own[0] != '\0') CopyBounded(value, sizeof(value), own);
    }
    if (!StartsWith(value, "On")) continue;
    // The entry's encryption level names the encryption driver's section.
    const char* section = n->name;
    const char* level_driver = OverrideValue(l->overrides, "EncryptionDLL");
    if (SameName(n->name, "Encrypt") && level_driver != nullptr) section = level_driver;
    status = DriverFile(l->module_ini, section, "DriverName", ERR_PD_NAME_NOT_FOUND, l->name);
    if (status == STATUS_SUCCESS) status = hostconn::EngineLoadPd(l->handle, l->name);
  }
  FreeNames(wanted);
  FreeNames(supported);
  return status;
}

// The switch that allows a virtual driver ([Farscope] of APPSRV.INI), or null.
const char* AllowKey(const char* driver) {
  static const char* const kAllow[][2] = {{"ClientManagement", "UpdatesAllowed"},
                                          {"ClientComm", "COMAllowed"},
                                          {"ClientPrinter", "CPMAllowed"},
                                          {"ClientDrive", "CDMAllowed"}};
  for (const auto& row : kAllow) {
    if (SameName(driver, row[0])) return row[1];
  }
  return nullptr;
}

// Virtual drivers: the WinStation driver's VirtualDriver list in its order, those the
// configuration allows, each while the heap keeps LowMemReserve bytes free.
Status LoadVirtualDrivers(Load* l) {
  const VntProfile* profile = Env().profile;
  char text[kTextSize];
  NameNode* drivers = nullptr;
  profile->ProfileGetString(l->wd, "VirtualDriver", "", text, sizeof(text), l->module_ini);
  if (!SplitList(text, &drivers)) return ERR_NO_MEMORY;
  Status status = STATUS_SUCCESS;
  for (NameNode* n = drivers; status == STATUS_SUCCESS && n != nullptr; n = n->next) {
    char value[kTextSize];
    if (SameName(n->name, "ClientAudio")) {
      profile->ProfileGetString(l->entry, "ClientAudio", "Off", value, sizeof(value),
                                l->appsrv_ini);
      if (SameName(value, "Off")) continue;
      l->flags.audio = true;
    } else if (const char* allow = AllowKey(n->name)) {
      profile->ProfileGetString("Farscope", allow, "On", value, sizeof(value), l->appsrv_ini);
      if (SameName(value, "Off")) continue;
    }
    char key[kKeyNameSize];
    profile->ProfileGetString(n->name, "DriverNameAlt", "DriverName", key, sizeof(key),
                              l->farscope_ini);
    if (SameName(key, "DriverVesa")) l->flags.vesa = true;
    if (HeapFree() < l->reserve) {
      status = ERR_NO_MEMORY;
      break;
    }
    status = DriverFile(l->module_ini, n->name, key, ERR_VD_NAME_NOT_FOUND, l->name);
    if (status == STATUS_SUCCESS) status = hostconn::EngineLoadVd(l->handle, l->name);
    if (status == ERR_VD_DISABLED || status == ERR_BAD_DRIVER_CONFIG) status = STATUS_SUCCESS;
  }
  FreeNames(drivers);
  return status;
}

Status LoadDrivers(Load* l) {
  const VntProfile* profile = Env().profile;
  // 3. The entry, its transport and its WinStation driver. An entry that APPSRV.INI does not
  // hold is reported as such, not as an entry without a transport.
  if (profile->ProfileLocateSection(l->entry, nullptr, nullptr, l->appsrv_ini) == 0) {
    return ERR_ENTRY_NOT_FOUND;
  }
  profile->ProfileGetString(l->entry, "TransportDriver", "", l->transport, kTextSize,
                            l->appsrv_ini);
  if (l->transport[0] == '\0') return ERR_ENTRY_PD_NOT_FOUND;
  profile->ProfileGetString(l->entry, "WinStationDriver", "ZRA 3.0", l->wd, kTextSize,
                            l->appsrv_ini);
  if (l->wd[0] == '\0') return ERR_ENTRY_WD_NOT_FOUND;
  // 4. The image.
  Status status = HostBuildConnectionImage(l->handle, l->entry, l->transport, l->overrides,
                                           l->appsrv_ini, l->farscope_ini, l->module_ini);
  if (status != STATUS_SUCCESS) return status;
  // 5. The device: the transport's, or the entry's own.
  profile->ProfileGetString(l->transport, "DeviceName", "", l->device, sizeof(l->device),
                            l->module_ini);
  char own[kDeviceNameSize];
  profile->ProfileGetString(l->entry, "DeviceName", "", own, sizeof(own), l->appsrv_ini);
  if (own[0] != '\0') CopyBounded(l->device, sizeof(l->device), own);
  // 6. The transport.
  status = DriverFile(l->module_ini, l->transport, "DriverName", ERR_PD_NAME_NOT_FOUND, l->name);
  if (status == STATUS_SUCCESS) status = hostconn::EngineLoadPd(l->handle, l->name);
  if (status != STATUS_SUCCESS) return status;
  // 7. The protocol drivers.
  status = LoadProtocolDrivers(l);
  if (status != STATUS_SUCCESS) return status;
  // 8. The WinStation driver.
  status = DriverFile(l->module_ini, l->wd, "DriverName", ERR_WD_NAME_NOT_FOUND, l->name);
  if (status == STATUS_SUCCESS) status = hostconn::EngineLoadWd(l->handle, l->name);
  if (status != STATUS_SUCCESS) return status;
  // 9. The virtual drivers.
  return LoadVirtualDrivers(l);
}

}  // namespace

Status HostLoadConnection(uint16_t handle, const char* entry,
                          const HostConnectionOverride* overrides, const char* appsrv_ini,
                          const char* module_ini, const char* /*modem_ini*/,
                          const char* farscope_ini) {
  const hostconn::Tables& env = Env();
  if (env.engine == nullptr || env.clib == nullptr || env.profile == nullptr) {
    return ERR_NULL_POINTER;
  }
  if (entry == nullptr || appsrv_ini == nullptr || module_ini == nullptr ||
      farscope_ini == nullptr) {
    return ERR_INVALID_PARAMETER;
  }
  Load l{};
  l.handle = handle;
  l.entry = entry;
  l.overrides = overrides;
  l.appsrv_ini = appsrv_ini;
  l.module_ini = module_ini;
  l.farscope_ini = farscope_ini;
  // 1. The heap every virtual driver must leave free.
  l.reserve =
      env.profile->ProfileGetLong("ZRA 3.0", "LowMemReserve", kDefaultLowMemReserve, module_ini);
  // 2. The working buffers.
  l.name = static_cast<char*>(Allocate(kNameBufferSize));
  l.transport = static_cast<char*>(Allocate(kTextSize));
  l.wd = static_cast<char*>(Allocate(kTextSize));
  Status status = ERR_NO_MEMORY;
  if (l.name != nullptr && l.transport != nullptr && l.wd != nullptr) {
    l.name[0] = '\0';
    status = LoadDrivers(&l);
  }
  // 10. The buffers go back; the drivers must have left the reserve free.
  Free(l.name);
  Free(l.transport);
  Free(l.wd);
  if (status == STATUS_SUCCESS) {
    if (HeapFree() < l.reserve) {
      status = ERR_NO_MEMORY;
    } else {
      env.profile->ProfileFlushAll();
      return STATUS_SUCCESS;
    }
  }
  // 11. What was loaded is unloaded; a memory shortage is told by what was configured.
  hostconn::EngineUnloadDrivers(handle);
  if (status == ERR_NO_MEMORY) {
    if (l.flags.audio && l.flags.vesa) return ERR_MEMORY_SOUND_VESA;
    if (l.flags.audio) return ERR_MEMORY_SOUND;
    if (l.flags.vesa) return ERR_MEMORY_VESA;
    return ERR_MEMORY_OTHER;
  }
  return status;
}
