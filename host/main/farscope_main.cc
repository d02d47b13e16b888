// The host program's main, in the order of its steps, and the Linux side that builds the machine
// and starts the program on it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/password.h"
#include "engine/vntclib.h"
#include "engine/vntmodule.h"
#include "host/connection.h"
#include "host/loader.h"
#include "host/options.h"
#include "host/startup.h"
#include "host/vntlog.h"
#include "host/vntprofile.h"
#include "machine/config.h"
#include "machine/machine.h"
#include "machine/terminal.h"
#include "machine/textscreen.h"
#if FARSCOPE_WINDOW_FRONTEND
#include "machine/window.h"
#endif

namespace {

// Everything main keeps for the run; the context's strings point into it.
struct HostRun {
  HostOptions options;
  HostOptionRow table[kHostOptionTableSize];
  std::string program_directory;
  HostIniPaths ini;
  std::string log_file;
  char client_name[kHostClientNameSize + 1];
  char client_name_copy[kHostClientNameSize + 1];
  char password_text[4 + 2 * (kHostPasswordSize + 1) + 1];
  HostContext context;
};

// Prints text 0xC022 when the engine's heap has no memory left.
void HostOutOfMemory() {
  HostPrintMessage(HostEngine().clib, kHostMsgNoMemory);
}

// A failing status of the connection manager, shown as the host shows an error: through the
// connection loader's error display.
void ReportStatus(const HostContext& context, Status status) {
  const VntClib* clib = context.engine->clib;
  if (context.batch == 0) HostPrintf(clib, "%s\n", HostShowError(status));
}

// The PasswordHexText of the /password value for the logon block, "" when no password was given.
void EncodeLogonPassword(const char* password, char* text, size_t size) {
  if (size == 0) return;
  text[0] = '\0';
  const size_t length = strnlen(password, kHostPasswordSize);
  if (length > 0) {
    UtilEncodePassword(password, static_cast<uint16_t>(length), text, static_cast<uint16_t>(size));
  }
}

// The end of a failing step before the event log is open: the engine is unloaded.
Status EndEarly(ModuleLinkHost* engine_link, char** words, Status status) {
  const VntClib* clib = HostEngine().clib;
  if (words != nullptr && clib != nullptr) clib->ClibFreeCommandLine(words);
  HostUnloadEngine(engine_link);
  LogAttachClib(nullptr);
  return status;
}

// The terminal front end draws the PC's screen on the terminal's alternate screen, which the
// terminal takes away when the front end ends as the program exits. What the program printed
// last (the error text of a failed connection) would go with it, so when the program ends with
// an error the text rows of the PC's screen are kept here and written once more to the
// terminal's own screen after the front end is gone (an exit handler registered before the
// front end's runs after it). Plain storage: it must outlive every static object.
char g_final_screen[132 * 60 + 60 + 1];
size_t g_final_screen_length = 0;

void WriteFinalScreen() {
  if (g_final_screen_length == 0) return;
  std::fwrite(g_final_screen, 1, g_final_screen_length, stdout);
  std::fflush(stdout);
}

// Keeps the text rows of the PC's screen, trailing blanks and the blank rows at the end left out.
void KeepTextScreen(machine::Machine& pc) {
  machine::TextScreen screen;
  machine::ReadTextScreen(pc.arena(), &screen);
  const uint32_t columns = screen.columns;
  const uint32_t rows = screen.rows;
  if (columns > 132 || rows > 60) return;
  size_t length = 0;
  size_t kept = 0;  // length up to the end of the last row that is not blank
  for (uint32_t r = 0; r < rows; ++r) {
    size_t row_end = length;  // after the last character that is not a blank
    for (uint32_t c = 0; c < columns; ++c) {
      const uint8_t ch = static_cast<uint8_t>(screen.cells[r * columns + c]);
      g_final_screen[length++] = (ch > 0x20 && ch < 0x7F) ? static_cast<char>(ch) : ' ';
      if (ch > 0x20 && ch < 0x7F) row_end = length;
    }
    const bool blank = row_end == length - columns;
    length = row_end;
    g_final_screen[length++] = '\n';
    if (!blank) kept = length;
  }
  g_final_screen_length = kept;
}

}  // namespace

Status HostMain(uint16_t psp) {
  auto run = std::make_unique<HostRun>();
  HostContext& ctx = run->context;
  std::memset(&ctx, 0, sizeof ctx);

  // 1. The host's log table, handed to the engine.
  const VntLog* log = LogTable();
  ModuleLinkHost engine_link{};
  engine_link.log = log;

  // 2. The engine, from the program's own directory.
  Status status = HostLoadEngine(nullptr, &engine_link);
  if (status != STATUS_SUCCESS) return status;
  const HostEngineTables& engine = HostEngine();
  const VntClib* clib = engine.clib;
  if (clib == nullptr) return EndEarly(&engine_link, nullptr, ERR_NULL_POINTER);
  LogAttachClib(clib);

  // 3. The out-of-memory handler.
  clib->ClibSetOutOfMemoryHandler(HostOutOfMemory);

  // 4. The command line as words; the first is the program's full path.
  uint16_t count = 0;
  char** words = nullptr;
  status = clib->ClibParseCommandLine(psp, &count, &words);
  if (status != STATUS_SUCCESS) return EndEarly(&engine_link, nullptr, status);
  run->program_directory = HostProgramDirectory(count > 0 ? words[0] : "");

  // 5. The FILES= test, before the options are parsed.
  status = HostCheckFileTable(clib);
  if (status != STATUS_SUCCESS) return EndEarly(&engine_link, words, status);

  // 6. The options; then the password no longer stays in the word list either.
  HostOptions& options = run->options;
  HostOptionsInit(&options);
  HostBuildOptionTable(&options, run->table);
  const uint16_t result =
      HostParseOptions(count > 0 ? static_cast<uint16_t>(count - 1) : 0,
                       count > 0 ? words + 1 : words, run->table, kHostParseKeep);
  HostWipePasswordWords(count, words);
  clib->ClibFreeCommandLine(words);
  if ((result != 0 && (result & kHostOptNoWords) == 0) || options.help != 0) {
    HostShowUsage(clib);
    return EndEarly(&engine_link, nullptr, result);
  }

  // 7. The INI reader.
  const VntProfile* profile = ProfileTable(clib);

  // 8. The INI files.
  status = HostLocateIniFiles(clib, run->program_directory, options, &run->ini);
  if (status != STATUS_SUCCESS) {
    profile->ProfileFlushAll();
    return EndEarly(&engine_link, nullptr, status);
  }

  // 9. The event log.
  HostApplyLogSettings(clib, log, profile, options, run->ini.appsrv_ini.c_str(), &run->log_file);

  // 10. The heap report.
  clib->ClibHeapReport();

  // 11. The hotkeys.
  HostRegisterHotkeys(engine.kbd, profile, run->ini.appsrv_ini.c_str(),
                      run->ini.module_ini.c_str());

  // 12. NoUmb: read and kept; the engine offers no operation that takes it.
  const uint16_t no_umb = HostReadNoUmb(profile, options, run->ini.farscope_ini.c_str());

  // 13. The client name, kept twice, and the logon block.
  const std::string workstation = HostWorkstationName(clib);
  HostSettleClientName(clib, profile, options.client_name, workstation.c_str(), run->client_name);
  std::memcpy(run->client_name_copy, run->client_name, sizeof run->client_name_copy);
  EncodeLogonPassword(options.password, run->password_text, sizeof run->password_text);
  std::memset(options.password, 0, sizeof options.password);

  ctx.entry_name = options.entry_name;
  ctx.ini_names = HostIniFileNames{run->program_directory.c_str(), run->ini.farscope_ini.c_str(),
                                   run->ini.appsrv_ini.c_str(),    run->ini.module_ini.c_str(),
                                   run->ini.modem_ini.c_str(),     run->log_file.c_str()};
  ctx.logon = HostLogonBlock{
      run->client_name, options.user_name, options.domain,         run->password_text,
      nullptr,          nullptr,           options.work_directory, options.initial_program};
  ctx.client_name = run->client_name_copy;
  ctx.batch = options.batch;
  ctx.verbose = options.verbose;
  ctx.no_umb = no_umb;
  ctx.engine = &engine;
  ctx.log = log;
  ctx.profile = profile;
  ctx.load_connection = HostLoadConnection;
  HostConnectionAttach(&ctx);

  // 14. Batch connect for a named entry, else the connection manager.
  if (options.entry_name[0] != '\0') {
    status = HostBatchConnect(ctx.entry_name, &ctx.ini_names, &ctx.logon);
  } else {
    status = HostRunConnectionManager(ctx);
    if (status != STATUS_SUCCESS) ReportStatus(ctx, status);
    clib->ClibSetOutOfMemoryHandler(HostOutOfMemory);
  }

  // 15. The end: heap report, log closed, engine unloaded last.
  HostConnectionAttach(nullptr);
  clib->ClibHeapReport();
  log->LogClose();
  profile->ProfileFlushAll();
  HostUnloadEngine(&engine_link);
  LogAttachClib(nullptr);
  return status;
}

bool HostJoinCommandTail(int argc, char** argv, std::string* tail) {
  tail->clear();
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    const bool quote = word[0] == '\0' || std::strpbrk(word, " \t") != nullptr;
    *tail += ' ';
    if (quote) *tail += '"';
    *tail += word;
    if (quote) *tail += '"';
  }
  return tail->size() <= kHostCommandTailMax;
}

std::string HostDosProgramPath(const machine::MachineConfig& config,
                               const std::string& program_folder) {
  constexpr char kProgramName[] = "FARSCOPE.EXE";
  std::vector<machine::DriveMapping> drives = config.drives;
  if (drives.empty()) drives.push_back({'C', program_folder, false, 0});
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::weakly_canonical(program_folder, ec);
  for (const machine::DriveMapping& drive : drives) {
    const std::filesystem::path root = std::filesystem::weakly_canonical(drive.host_folder, ec);
    if (ec) continue;
    const std::filesystem::path relative = program.lexically_relative(root);
    if (relative.empty() || *relative.begin() == "..") continue;
    std::string path = std::string(1, drive.letter) + ":\\";
    for (const std::filesystem::path& part : relative) {
      if (part == ".") continue;
      std::string name = part.string();
      for (char& c : name) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
      path += name + "\\";
    }
    return path + kProgramName;
  }
  return std::string(1, config.boot_drive) + ":\\" + kProgramName;
}

int FarscopeMain(int argc, char** argv,
                 const std::vector<const machine::ModuleDescriptor*>& modules) {
  const std::string folder = machine::ProgramFolder();
  machine::MachineConfig config;
  std::string error;
  if (!machine::LoadMachineConfig(folder, &config, &error)) {
    std::fprintf(stderr, "farscope: the machine's settings: %s\n", error.c_str());
    return 1;
  }
  std::string tail;
  if (!HostJoinCommandTail(argc, argv, &tail)) {
    std::fprintf(stderr,
                 "farscope: the command line is longer than the %zu characters DOS "
                 "passes to a program\n",
                 kHostCommandTailMax);
    return 1;
  }
  // The program has its arguments now: a password given with /password no longer stays visible
  // in the process list.
  HostWipePasswordWords(argc, argv);
  const std::string dos_path = HostDosProgramPath(config, folder);
  std::atexit(&WriteFinalScreen);  // before the machine's front end registers its own
  machine::Machine pc(config);
  for (const machine::ModuleDescriptor* d : modules) {
    if (!pc.modules().Register(*d)) {
      std::fprintf(stderr, "farscope: the module %s could not be registered\n", d->id);
      return 1;
    }
  }
  std::unique_ptr<machine::TerminalFrontend> frontend;
  if (config.frontend == machine::Frontend::kTerminal && !machine::TerminalFrontendActive()) {
    frontend = machine::StartTerminalFrontend(pc);
    if (frontend == nullptr) {
      std::fprintf(stderr, "farscope: the terminal front end needs a terminal\n");
      return 1;
    }
  }
#if FARSCOPE_WINDOW_FRONTEND
  std::unique_ptr<machine::WindowFrontend> window;
  if (config.frontend == machine::Frontend::kWindow) {
    std::string reason;
    window = machine::StartWindowFrontend(pc, &reason);
    if (window == nullptr) {
      std::fprintf(stderr, "farscope: the window cannot be opened: %s\n", reason.c_str());
      return 1;
    }
  }
#else
  if (config.frontend == machine::Frontend::kWindow) {
    std::fprintf(stderr, "farscope: this build has no window front end (it needs SDL2)\n");
    return 1;
  }
#endif
  const uint16_t psp = pc.StartProgram(dos_path, tail);
  if (psp == 0) {
    std::fprintf(stderr, "farscope: the machine has no memory for the program\n");
    return 1;
  }
  const Status status = HostMain(psp);
  // The last screen stays readable in the terminal once the terminal or the window goes.
  bool shown = pc.terminal_shown();
#if FARSCOPE_WINDOW_FRONTEND
  shown = shown || window != nullptr;
  window.reset();
#endif
  if (status != STATUS_SUCCESS && shown) KeepTextScreen(pc);
  frontend.reset();
  pc.Exit(status);
}
