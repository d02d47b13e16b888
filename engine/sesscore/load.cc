// The engine's module: its load routine, start-up (every library table is built in the engine's
// data area), the unload routine and the procedure table.
#include <cctype>
#include <cstdarg>
#include <cstring>
#include <new>

#include "engine/format.h"
#include "engine/modfile.h"
#include "engine/vntclib.h"
#include "engine/vntkbd.h"
#include "engine/vntlog.h"
#include "engine/vntmemini.h"
#include "engine/vntmouse.h"
#include "engine/vnttimer.h"
#include "engine/vntvideo.h"
#include "engine/vntxms.h"
#include "engine_internal.h"
#include "machine/machine.h"
#include "machine/overlay.h"

namespace sesscore {

EngState* g_engine = nullptr;

namespace {

// Bits of EngState::libraries.
constexpr uint16_t kLibClib = 0x0001;
constexpr uint16_t kLibVideo = 0x0002;
constexpr uint16_t kLibMemIni = 0x0004;
constexpr uint16_t kLibKbd = 0x0008;
constexpr uint16_t kLibTimer = 0x0010;
constexpr uint16_t kLibMouse = 0x0020;
constexpr uint16_t kLibXms = 0x0040;
constexpr uint16_t kLibModule = 0x0080;

// The engine's own log when the host gives none: every procedure does nothing.
Status NullLogOpen(const LogOpenParams*) {
  return STATUS_SUCCESS;
}
Status NullLogClose() {
  return STATUS_SUCCESS;
}
int NullLogPrintf(uint32_t, uint32_t, const char*, ...) {
  return 0;
}
uint32_t NullLogHexDump(uint32_t, uint32_t, const void*, uint32_t) {
  return 0;
}
void NullLogAssert(const char*, const char*, uint16_t, uint16_t) {}

const VntLog kNullLog = {NullLogOpen, NullLogClose, NullLogPrintf, NullLogHexDump, NullLogAssert};

// Where each library's state lies in the data area, behind the engine's state.
struct DataLayout {
  size_t clib, video, memini, kbd, timer, mouse, xms, module, total;
};

size_t Round16(size_t n) {
  return (n + 15) & ~size_t{15};
}

DataLayout Layout() {
  DataLayout l{};
  size_t at = Round16(sizeof(EngState));
  l.clib = at;
  at += Round16(ClibStateSize());
  l.video = at;
  at += Round16(VideoStateSize());
  l.memini = at;
  at += Round16(MemIniStateSize());
  l.kbd = at;
  at += Round16(KbdStateSize());
  l.timer = at;
  at += Round16(TimerStateSize());
  l.mouse = at;
  at += Round16(MouseStateSize());
  l.xms = at;
  at += Round16(XmsStateSize());
  l.module = at;
  at += Round16(ModuleStateSize());
  l.total = at;
  return l;
}

// The module directory: kept without its trailing separators (a root "\" stays as it is); the
// client directory is the same text in lower case.
bool SetDirectories(EngState* st, const char* directory) {
  st->ddl_directory[0] = '\0';
  st->client_directory[0] = '\0';
  if (directory == nullptr) return true;
  size_t n = strnlen(directory, kEngDirectorySize);
  if (n >= kEngDirectorySize) return false;
  while (n > 1 && (directory[n - 1] == '\\' || directory[n - 1] == '/')) --n;
  std::memcpy(st->ddl_directory, directory, n);
  st->ddl_directory[n] = '\0';
  for (size_t i = 0; i <= n; ++i) {
    st->client_directory[i] =
        static_cast<char>(std::tolower(static_cast<unsigned char>(st->ddl_directory[i])));
  }
  return true;
}

// The client module's entry heads the loaded-module list; its file facts are those found for
// the plain name SESSCORE.DDL (zero when it cannot be opened there).
void AddClientModuleEntry(EngState* st) {
  ModuleLink entry{};
  EngClientModuleLoad(st, &entry);
  entry.load_segment = st->load_segment;
  static const char kFileName[] = "SESSCORE.DDL";
  static_assert(sizeof kFileName <= sizeof entry.file_name);
  std::memcpy(entry.file_name, kFileName, sizeof kFileName);
  uint16_t handle = 0;
  if (st->clib->ClibDosOpen("SESSCORE.DDL", machine::kOpenRead, &handle) == 0) {
    uint16_t date = 0, time = 0;
    if (st->clib->ClibGetFileTime(handle, &date, &time) == 0) {
      const int32_t size = st->clib->ClibSeek(handle, 0, 2);
      entry.file_date = date;
      entry.file_time = time;
      entry.file_size = size > 0 ? static_cast<uint32_t>(size) : 0;
    }
    st->clib->ClibDosClose(handle);
  }
  st->client_module = entry;
  if (ModuleListAdd(entry) != STATUS_SUCCESS) {
    LogError(st, "SESSCORE: no room for the client module entry");
  }
}

Status EngUnload(ModuleLinkHost* link);

void FillLink(const EngState* st, ModuleLinkHost* link);

}  // namespace

const EngProcedureTable kEngProcedureTable = {
    EngLoad,              // 0
    EngUnloadDrivers,     // 1
    EngOpenSession,       // 2
    EngCloseSession,      // 3
    EngLoadWd,            // 4
    EngLoadPd,            // 5
    EngQueryInformation,  // 6
    EngSetInformation,    // 7
    EngLoadVd,            // 8
    EngApplySettings,     // 9
    EngConnect,           // 10
    EngDisconnect,        // 11
    EngPoll,              // 12
    EngRun,               // 13
};

namespace {

void FillLink(const EngState* st, ModuleLinkHost* link) {
  link->procedures = &kEngProcedureTable;
  link->clib = (st->libraries & kLibClib) != 0 ? st->clib : nullptr;
  link->video = (st->libraries & kLibVideo) != 0 ? st->video : nullptr;
  link->kbd = (st->libraries & kLibKbd) != 0 ? st->kbd : nullptr;
  link->mouse = (st->libraries & kLibMouse) != 0 ? st->mouse : nullptr;
  link->xms = (st->libraries & kLibXms) != 0 ? st->xms : nullptr;
  link->memini = (st->libraries & kLibMemIni) != 0 ? st->memini : nullptr;
  link->module = (st->libraries & kLibModule) != 0 ? st->module : nullptr;
  link->unload = EngUnload;
}

Status EngUnload(ModuleLinkHost*) {
  EngState* st = g_engine;
  if (st == nullptr) return STATUS_SUCCESS;
  if ((st->libraries & (kLibClib | kLibModule)) == (kLibClib | kLibModule)) {
    EngUnloadDrivers(st->session_handle);
    ClientModuleRelease(st);
  }
  if ((st->libraries & kLibMouse) != 0) MouseShutdown();
  if ((st->libraries & kLibTimer) != 0) TimerShutdown();
  if ((st->libraries & kLibKbd) != 0) KbdShutdown();
  if ((st->libraries & kLibXms) != 0) XmsShutdown();
  if ((st->libraries & kLibVideo) != 0) VideoShutdown();
  if ((st->libraries & kLibMemIni) != 0) MemIniShutdown();
  if ((st->libraries & kLibModule) != 0) ModuleShutdown();
  if ((st->libraries & kLibClib) != 0) ClibShutdown();
  st->libraries = 0;
  g_engine = nullptr;
  return STATUS_SUCCESS;
}

// The routine the image's jump leads to: the engine's state is built in the image's data area,
// start-up runs, and on success the resident size covers the whole data area.
uint16_t SesscoreLoadRoutine(void* link, uint16_t load_segment) {
  auto* st = new (ModuleImageData(load_segment)) EngState{};
  st->load_segment = load_segment;
  g_engine = st;
  auto* host = static_cast<ModuleLinkHost*>(link);
  const Status status = EngLoad(host);
  if (status == STATUS_SUCCESS) {
    host->resident_paras = ModuleResidentParas(static_cast<uint32_t>(Layout().total));
  }
  return status;
}

}  // namespace

void LogError(const EngState* st, const char* format, ...) {
  if (st == nullptr || st->log == nullptr) return;
  char line[256];
  va_list args;
  va_start(args, format);
  ClibFormat(line, sizeof line, format, args, machine::CurrentFarAddress);
  va_end(args);
  st->log->LogPrintf(kLogClassNormal, kLogEventErrors, "%s", line);
}

Status EngLoad(ModuleLinkHost* link) {
  EngState* st = g_engine;
  if (st == nullptr || link == nullptr) return ERR_NULL_POINTER;
  uint8_t* data = reinterpret_cast<uint8_t*>(st);
  const DataLayout layout = Layout();

  // 1. The log: the host's, or the engine's own that writes nothing.
  st->log = link->log != nullptr ? link->log : &kNullLog;
  st->session_handle = kEngSessionHandle;

  // 2-4. The C library with its heap (the largest free DOS block), then the other tables. Every
  // other library takes its memory from that heap, so without it start-up ends here.
  Status status = ClibInit(data + layout.clib, st->log);
  if (status != STATUS_SUCCESS) {
    FillLink(st, link);
    return status;
  }
  st->libraries |= kLibClib;
  st->clib = ClibTable();
  if (VideoInit(data + layout.video, st->clib, st->log) == STATUS_SUCCESS) {
    st->libraries |= kLibVideo;
  }
  st->video = VideoTable();
  if (MemIniInit(data + layout.memini, st->clib) == STATUS_SUCCESS) st->libraries |= kLibMemIni;
  st->memini = MemIniTable();
  if (KbdInit(data + layout.kbd, st->clib, st->log) == STATUS_SUCCESS) st->libraries |= kLibKbd;
  st->kbd = KbdTable();
  if (TimerInit(data + layout.timer, st->clib) == STATUS_SUCCESS) st->libraries |= kLibTimer;
  st->timer = TimerTable();
  if (MouseInit(data + layout.mouse, st->clib, st->timer, st->log) == STATUS_SUCCESS) {
    st->libraries |= kLibMouse;
  }
  st->mouse = MouseTable();
  if (XmsInit(data + layout.xms, st->clib, &st->umb_use) == STATUS_SUCCESS) {
    st->libraries |= kLibXms;
  }
  st->xms = XmsTable();

  // 5. The module and client directories.
  if (!SetDirectories(st, link->ddl_directory)) {
    LogError(st, "SESSCORE: module directory too long");
    status = ERR_INVALID_PARAMETER;
  }

  // 6. The module loader, with the client module as its first list entry.
  if (ModuleInit(data + layout.module, st->clib, st->xms, &st->umb_use) == STATUS_SUCCESS) {
    st->libraries |= kLibModule;
    st->module = ModuleTable();
    AddClientModuleEntry(st);
  } else {
    status = ERR_NO_MEMORY;
  }

  // 7. The tables go back to the host.
  st->keyboard_timer = 50;
  st->mouse_timer = 100;
  st->double_click_timer = 500;
  st->double_click_width = 4;
  st->double_click_height = 4;
  st->dos_connect_tty = true;
  FillLink(st, link);
  return status;
}

}  // namespace sesscore

const machine::ModuleDescriptor* SesscoreModule() {
  static const machine::ModuleDescriptor descriptor = {
      "SESSCORE", sesscore::SesscoreLoadRoutine, static_cast<uint32_t>(sesscore::Layout().total)};
  return &descriptor;
}
