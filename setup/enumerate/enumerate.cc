/*
 * Turns a transport's MODULE.INI section into a list of names by loading the enumerator module it
 * names and calling its open, enumerate and close entries in that order. SetupEnumerate checks the
 * file name, gathers the browser settings into one request and hands the filled block to the
 * caller, who must free it through the same C library table. SetupEachName then walks such a block
 * and passes each usable name to a callback. No state is kept between calls.
 */
#include "setup/enumerate.h"

#include <cstring>
#include <string_view>
#include <unordered_set>

#include "engine/format.h"
#include "engine/vntclib.h"
#include "engine/vntmodule.h"
#include "host/vntprofile.h"
#include "net/browserproto.h"
#include "net/enumerator.h"

namespace {

constexpr uint16_t kSizeStep = 256;
constexpr char kClientSection[] = "Farscope";
constexpr uint32_t kPathSize = 280;
// The longest bare name is 8 + 1 + 3 = 12 characters. The buffer made from this holds 13 and a
// NUL, so an overlong name cut to fit still fails BareFileName.
constexpr uint32_t kModuleNameSize = 13;

// A bare DOS file name: 1 to 8 characters, optionally a '.' and 1 to 3 more.
bool BareFileName(const char* name) {
  // An extension of -1 means no dot yet, and 0 a dot with nothing after it. "ENULANWP.DDL" ends
  // with 8 and 3 and passes; "A." ends with 1 and 0 and fails.
  int base = 0, extension = -1;
  for (const char* p = name; *p != '\0'; ++p) {
    const char c = *p;
    if (c == '.') {
      if (extension >= 0 || base == 0) return false;
      extension = 0;
      continue;
    }
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-' || c == '$';
    if (!ok) return false;
    if (extension >= 0) {
      if (++extension > 3) return false;
    } else if (++base > 8) {
      return false;
    }
  }
  return base > 0 && extension != 0;
}

// Only `text` is folded, so `prefix` must be given in upper case. A shorter text stops at its NUL,
// which matches no prefix character.
bool StartsWithNoCase(const char* text, const char* prefix) {
  for (; *prefix != '\0'; ++text, ++prefix) {
    const char a = *text >= 'a' && *text <= 'z' ? static_cast<char>(*text - 32) : *text;
    if (a != *prefix) return false;
  }
  return true;
}

// One protocol's browser settings: its first address and, when that is set, its list.
struct Family {
  char address[kBrowserAddressTextSize];
  char list[kBrowserAddressListSize];
  bool has_list;
};

// The list is an array of fixed-width slots: the plain key fills slot 0, and the keys numbered 2
// to 5 fill slots 1 to 4. Without a first address the numbered keys are not read.
void ReadFamily(const SetupEnumTables& t, const char* key, Family* f) {
  std::memset(f, 0, sizeof *f);
  t.profile->ProfileGetString(kClientSection, key, "", f->address, sizeof f->address, t.appsrv_ini);
  f->has_list = f->address[0] != '\0';
  if (!f->has_list) return;
  std::memcpy(f->list, f->address, sizeof f->address);
  for (int n = 2; n <= 5; ++n) {
    char numbered[40];
    ClibFormatTo(numbered, sizeof numbered, "%s%d", key, n);
    t.profile->ProfileGetString(kClientSection, numbered, "",
                                f->list + (n - 1) * kBrowserAddressTextSize,
                                kBrowserAddressTextSize, t.appsrv_ini);
  }
}

}  // namespace

Status SetupEnumerate(const SetupEnumTables& t, const char* transport, uint16_t kind, char** names,
                      uint16_t* size) {
  *names = nullptr;
  *size = 0;
  char file[kModuleNameSize + 1];
  t.profile->ProfileGetString(transport, "NameEnumerator", "", file, sizeof file, t.module_ini);
  if (file[0] == '\0') return STATUS_SUCCESS;
  // The value is joined to the program directory: a path in it is refused.
  if (!BareFileName(file)) return ERR_INVALID_PARAMETER;
  char path[kPathSize];
  ClibFormatTo(path, sizeof path, "%s%s", t.program_directory, file);
  ModuleLink link{};
  Status status = t.module->ModuleLoad(path, &link);
  if (status != STATUS_SUCCESS) return status;
  NeOpenParams open = {t.clib, t.log};
  status = t.module->ModuleCallProc(&link, kNeProcOpen, &open);
  if (status != STATUS_SUCCESS) {
    // A module whose open call failed is unloaded without the close call.
    t.module->ModuleUnload(&link);
    return status;
  }
  // If this allocation fails, status still holds the open call's success, so the caller gets
  // success and no list.
  auto* buffer = static_cast<uint8_t*>(t.clib->ClibMalloc(kSetupEnumBufferSize));
  if (buffer != nullptr) {
    // The request points into these three, so they must outlive both enumerate calls.
    Family tcp, ipx, netbios;
    ReadFamily(t, "TcpBrowserAddress", &tcp);
    ReadFamily(t, "IpxBrowserAddress", &ipx);
    ReadFamily(t, "NetBiosBrowserAddress", &netbios);
    NeEnumRequest r = {};
    r.tcp_browser_address = tcp.address;
    r.ipx_browser_address = ipx.address;
    r.netbios_browser_address = netbios.address;
    r.browser_retry = t.profile->ProfileGetInt(kClientSection, "BrowserRetry", 3, t.appsrv_ini);
    r.browser_timeout =
        t.profile->ProfileGetInt(kClientSection, "BrowserTimeout", 1000, t.appsrv_ini);
    r.request_type = kBrowserEnumRequestType;
    // Any kind other than applications asks for servers.
    r.kind = kind == kSetupEnumApplications ? BRWENUM_APPLICATIONS : BRWENUM_SERVERS;
    r.lana = t.profile->ProfileGetInt(kClientSection, "LanaNumber", 0, t.appsrv_ini);
    r.result = buffer;
    r.size = kSetupEnumBufferSize;
    r.tcp_list = tcp.has_list ? tcp.list : nullptr;
    r.ipx_list = ipx.has_list ? ipx.list : nullptr;
    r.netbios_list = netbios.has_list ? netbios.list : nullptr;
    // The alternate address is a TCP/IP setting only.
    if (StartsWithNoCase(transport, "TCP/IP") &&
        t.profile->ProfileGetBool(kClientSection, "UseAlternateAddress", 0, t.appsrv_ini) != 0) {
      r.flags = kNeUseAlternateAddress;
    }
    status = t.module->ModuleCallProc(&link, kNeProcEnumerate, &r);
    if (status == ERR_BUFFER_TOO_SMALL) {
      // Once more, with room for what the enumerator needs and a little more.
      t.clib->ClibFree(buffer);
      // The failed call leaves the size it needs in r.size: 2000 gives 2256. The sum is held in 32
      // bits because 65400 + 256 = 65656 would wrap in 16; beyond 65535 there is no second call.
      const uint32_t wanted = static_cast<uint32_t>(r.size) + kSizeStep;
      buffer = wanted <= 0xFFFF
                   ? static_cast<uint8_t*>(t.clib->ClibMalloc(static_cast<uint16_t>(wanted)))
                   : nullptr;
      if (buffer != nullptr) {
        r.result = buffer;
        r.size = static_cast<uint16_t>(wanted);
        status = t.module->ModuleCallProc(&link, kNeProcEnumerate, &r);
      }
    }
    if (status == STATUS_SUCCESS && buffer != nullptr) {
      *names = reinterpret_cast<char*>(buffer);
      *size = r.size;
    } else if (buffer != nullptr) {
      t.clib->ClibFree(buffer);
    }
  }
  // The close call's own status is dropped so that the enumeration's is returned.
  t.module->ModuleCallProc(&link, kNeProcClose, nullptr);
  t.module->ModuleUnload(&link);
  return status;
}

void SetupEachName(const char* names, uint16_t size, void (*take)(void* context, const char* name),
                   void* context) {
  if (names == nullptr) return;
  // The views point into `names`, so the list must stay unchanged until the walk ends.
  std::unordered_set<std::string_view> seen;
  for (uint16_t at = 0; at < size;) {
    const void* end = std::memchr(names + at, '\0', size - at);
    if (end == nullptr) return;  // a name without its end is not one
    const std::string_view name(names + at, static_cast<const char*>(end) - (names + at));
    if (name.empty()) return;
    // The NUL was found inside the list, so `at` never passes `size` and the cast cannot wrap.
    at = static_cast<uint16_t>(at + name.size() + 1);
    bool printable = true;
    for (char c : name) printable = printable && c >= 0x20 && c <= 0x7E;
    // The callback gets a pointer into the list itself, ended by the NUL found above.
    if (printable && seen.insert(name).second) take(context, name.data());
  }
}
