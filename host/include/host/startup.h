// The host program's start-up: the steps of main in their order (FILES= test, INI-file
// location, event-log settings, hotkeys, NoUmb, client name), the program's main itself, and
// the Linux side that builds the machine and starts the program on it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/status.h"
#include "host/host.h"
#include "machine/overlay.h"

namespace machine {
struct MachineConfig;
}

// The least number of system file-table entries the client works with.
inline constexpr uint16_t kHostMinimumFiles = 30;
// The true DOS version word (major in the low byte) from which on the FILES= test is skipped:
// 5.50, the Windows NT DOS box.
inline constexpr uint16_t kHostNtVersionWord = 0x3205;

// The FILES= test on the current machine: skipped when the true version (int 21h AX=3306h) is
// 0x3205 or more (the Windows NT DOS box); otherwise the entries of all system file tables are
// added up (the chain from the list of lists, int 21h AH=52h), and fewer than 30 print text
// 0xC021 with the count and give ERR_FARSCOPE_INI_NOT_FOUND.
Status HostCheckFileTable(const VntClib* clib);

// The program directory: the program's path cut after its last backslash (after the drive's ':'
// when it has none; empty when it has neither).
std::string HostProgramDirectory(const char* program_path);

// The located INI files.
struct HostIniPaths {
  std::string farscope_ini;
  std::string module_ini;
  std::string modem_ini;  // empty when MODEM.INI is absent
  std::string appsrv_ini;
};

// Settles the four INI paths in the order FARSCOPE.INI, MODULE.INI, MODEM.INI, APPSRV.INI from
// the option values: an empty value takes the default name; a bare name (no ':', '\' or '/') is
// used as it stands when it exists in the current directory, else the program directory is put
// in front of it; the file must exist. A missing MODEM.INI leaves its path empty; any other
// missing file prints text 0xC025 with the path and gives ERR_FARSCOPE_INI_NOT_FOUND.
Status HostLocateIniFiles(const VntClib* clib, const std::string& program_directory,
                          const HostOptions& options, HostIniPaths* paths);

// The event-log settings: the /c and /e masks and the /logfile name, else APPSRV.INI's
// [Farscope] LogFile and the Log* switches; /a and /v; then LogOpen. A failing open prints text
// 0xC020 and the run goes on without a log. `log_file` gets the file name used. Returns
// LogOpen's status.
Status HostApplyLogSettings(const VntClib* clib, const VntLog* log, const VntProfile* profile,
                            const HostOptions& options, const char* appsrv_ini,
                            std::string* log_file);

// Registers hotkeys 1 and 2 (ids 900 and 901): APPSRV.INI [Farscope] Hotkey<n>Char and
// Hotkey<n>Shift name keys of MODULE.INI [Hotkey Keys] and [Hotkey Shift States], whose values
// are the scan code and the shift mask.
void HostRegisterHotkeys(const VntKbd* kbd, const VntProfile* profile, const char* appsrv_ini,
                         const char* module_ini);

// The no-UMB flag: /noumb, else FARSCOPE.INI [Farscope] NoUmb (boolean, default off).
uint16_t HostReadNoUmb(const VntProfile* profile, const HostOptions& options,
                       const char* farscope_ini);

// "X:\QMCNAME.INI" in the root of the boot drive.
std::string HostClientNameFile(const VntClib* clib);

// The network workstation name (LAN Manager's computer name, int 21h AX=5F44h level 10), cut
// to the client name's length; empty when none can be had.
std::string HostWorkstationName(const VntClib* clib);

// Settles the client name into `client_name` (kHostClientNameSize + 1 bytes): the /clientname
// value when one was given; else QMCNAME.INI [Farscope] ClientName (default "<Undefined>"), and
// when that is "<Undefined>" (any case) and `workstation_name` is not null or empty, the
// workstation name, which is also written to QMCNAME.INI. Every cached INI section is dropped
// afterwards.
void HostSettleClientName(const VntClib* clib, const VntProfile* profile, const char* given,
                          const char* workstation_name, char* client_name);

// Sets [Farscope] ClientName in the INI file at `path` to `name` and keeps the rest of the file:
// an existing ClientName line of the first [Farscope] section is replaced, else the line is put
// behind that section's header, else the section is added at the end; a missing file is created
// holding only "[Farscope]\r\nClientName = <name>\r\n". A file too large to read whole, or one
// that cannot be read, is left alone (ERR_BAD_FILE); a failing create writes nothing
// (ERR_OPEN_FAILED).
Status HostWriteClientName(const VntClib* clib, const VntProfile* profile, const char* path,
                           const char* name);

// The program's main on the machine (its program segment prefix at `psp`): the steps in their
// order; returns the program's status (its low eight bits are the exit code).
Status HostMain(uint16_t psp);

// The Linux side. The argument words joined into a DOS command tail: each word behind a blank,
// in double quotes when it holds a blank or a tab or is empty. False when the tail is longer
// than the 126 characters DOS passes to a program.
bool HostJoinCommandTail(int argc, char** argv, std::string* tail);
inline constexpr size_t kHostCommandTailMax = 126;

// The program's DOS path "X:\...\FARSCOPE.EXE": the program folder's place on the drive that
// maps it, else the root of the boot drive.
std::string HostDosProgramPath(const machine::MachineConfig& config,
                               const std::string& program_folder);

// The whole program: reads the machine's settings, joins the arguments into the command tail and
// wipes the /password value from the process's own argument strings, builds the machine and
// registers `modules` (the modules linked into the program) with it, starts the program with its
// DOS path and command tail, runs HostMain and exits through the machine with its status.
int FarscopeMain(int argc, char** argv,
                 const std::vector<const machine::ModuleDescriptor*>& modules);
