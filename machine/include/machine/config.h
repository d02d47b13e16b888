// The machine's settings: what the PC has (memory, drives, devices, the DOS configuration) and
// where its ports lead. They live in a file of the machine's own, never in the client's INI
// files, found through the environment variable FARSCOPE_MACHINE or else as "machine.cfg" beside
// the program. Without a file the defaults make the installed program run: drive C is the
// program's folder, 640 KB of conventional memory, FILES=40, a real clock, both DOS TCP/IP stacks
// on a network that is the host's loopback (broadcasts go to 127.0.0.1:1604, where a server
// browser on this host listens), and the screen in the terminal the program runs in (headless
// when standard input or output is not a terminal). host/ini/machine.cfg, installed beside the
// program, lists every setting with its default.
//
// The file holds "key = value" lines under "[section]" headers; '#' and ';' start comments.
//   [memory]   conventional_kb, first_mcb (hex segment, 0500 or above), program_kb,
//              upper (hex ranges "D000-EFFF", comma-separated, or "none"), upper_owner (dos|xms),
//              xms (yes|no), xms_kb, ems (yes|no), ems_kb, ems_frame (hex segment of the
//              64 KB page frame, taken out of the upper memory)
//   [dos]      version (e.g. 6.22), files, handles, boot_drive, current_drive, windows_nt (yes|no)
//   [drives]   C = folder (relative to the settings file), "C.readonly = yes", "C.serial = hex",
//              "D.remote = yes" (a network drive), "C.free_kb = N" (the most free space the
//              drive reports), "B = A:" (B: is the second letter of A's physical drive, as on a
//              PC with one floppy drive)
//   [clock]    mode (real|virtual), start ("YYYY-MM-DD HH:MM:SS.hh"), multitasker (yes|no)
//   [screen]   frontend (auto|headless|terminal|window; auto: terminal when standard input and
//              output are both terminals, else headless; window: an SDL2 window on the host's
//              display), snapshot (a host file the window writes its picture to on SIGUSR1), png (a
//              host file a headless run writes the graphics screen to when the program ends)
//   [video]    memory_kb, vesa (yes|no), granularity_kb, windows (A|B|AB), window_function (yes|no)
//   [network]  lanwp (yes|no), mstcp (yes|no), pctcp (yes|no), pctcp_vector (hexadecimal),
//              vsl (yes|no), vsl_multiplex, vsl_vector (hexadecimal), vsl_buffer,
//              vsl_name_<NAME> = a.b.c.d, address, broadcast = a.b.c.d:port,
//              remap_<port> = a.b.c.d:port, mstcp_directory = C:\NET, workstation = NAME,
//              and the IPX/SPX driver's ipx (yes|no), ipx_network, ipx_broadcast,
//              ipx_remap_<socket>, ipx_sap (machine/ipx.h), and the NetWare requesters' netware
//              (no|netx|vlm|both), netware_attach, netware_drive, netware_server,
//              netware_property (machine/netware.h)
//   [netbios]  present (yes|no), lanas = 0, 2, lana<L>.<NAME> = 127.a.b.c:port
//   [serial]   COM1 .. COM4 = none | pty | tcp:127.0.0.1:port | exec:/path/program args | absent,
//              COM1.faults .. COM4.faults = the faults of the line (machine/faultline.h)
//   [environment]  NAME = value (the DOS program's environment, e.g. TCP_CFG = C:\NET)
//   [devices]  mouse (yes|no), mouse_buttons (2|3),
//              LPT1 = host file that receives the printer's output, ...
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "machine/clock.h"
#include "machine/dosfile.h"
#include "machine/dosmem.h"
#include "machine/ipx.h"
#include "machine/netbios.h"
#include "machine/netstack.h"
#include "machine/netware.h"
#include "machine/uart.h"
#include "machine/videoprofile.h"

namespace machine {

enum class Frontend { kAuto, kHeadless, kTerminal, kWindow };

// 128 KB of upper memory at D000h, as EMM386 would give it to DOS.
inline std::vector<UpperRegion> DefaultUpperMemory() {
  std::vector<UpperRegion> regions;
  regions.push_back(UpperRegion{0xD000, 0x2000});
  return regions;
}

// The network of the PC as installed: both stacks loaded, broadcasts reaching the server
// browser's port on this host.
inline NetworkSettings DefaultNetwork() {
  NetworkSettings network;
  network.lanwp = true;
  network.mstcp = true;
  network.broadcast_set = true;
  network.broadcast = NetEndpoint{kNetLoopback, 1604};
  return network;
}

struct MachineConfig {
  // Memory.
  uint32_t conventional_kb = 640;
  uint16_t first_mcb = 0x0800;  // DOS and its buffers lie below
  uint32_t program_kb = 96;     // the running program's block after its start-up code shrank it
  std::vector<UpperRegion> upper = DefaultUpperMemory();
  bool upper_owned_by_dos = true;

  // DOS.
  uint8_t dos_major = 6, dos_minor = 22;
  uint16_t files = 40;
  uint16_t handles = 20;
  char boot_drive = 'C';
  char current_drive = 'C';
  bool windows_nt = false;
  std::vector<DriveMapping> drives;  // empty: C is the program's folder

  // Clock.
  ClockMode clock_mode = ClockMode::kReal;
  bool start_time_given = false;  // else the host's local date and time
  DosDate start_date;
  uint32_t start_ms_of_day = 0;
  bool multitasker = false;

  // A machine a program builds for itself shows nothing unless it asks; the settings file's
  // default is kAuto (LoadMachineConfig).
  Frontend frontend = Frontend::kHeadless;
  std::string window_snapshot;  // empty: none
  std::string screen_png;       // empty: none
  std::string screen_text;      // empty: none
  std::string screen_control;   // empty: none

  // The video adapter and its VESA BIOS.
  VideoProfile video;

  // Mouse and extended memory.
  bool mouse_present = true;
  int mouse_buttons = 3;
  bool xms_present = true;
  uint32_t xms_kb = 15360;
  // Expanded memory (an EMS driver, as EMM386 gives it): absent unless asked for.
  bool ems_present = false;
  uint32_t ems_kb = 2048;
  uint16_t ems_frame = 0xE000;

  // The network stacks and where the well-known ports and broadcasts lead.
  NetworkSettings network = DefaultNetwork();
  // NetBIOS (int 5Ch), its LANAs and the names on them.
  NetBiosSettings netbios;
  // The IPX/SPX driver (not loaded unless asked for).
  IpxSettings ipx;
  NetWareSettings netware;

  // The COM ports and where each leads.
  SerialSettings serial;

  // The DOS environment the running program gets ("NAME=value", as SET would make them).
  std::vector<std::string> environment;

  // Device far ends by name ("LPT1" -> host file).
  std::map<std::string, std::string> devices;

  // The folder relative drive paths are taken from.
  std::string base_folder;
};

// Parses a settings text; on a bad line fills `error` ("line N: ...") and returns false.
bool ParseMachineConfig(const std::string& text, const std::string& base_folder,
                        MachineConfig* config, std::string* error);

// Finds and reads the settings: FARSCOPE_MACHINE, else machine.cfg in `program_folder`, else the
// defaults (MachineConfig's, with the front end kAuto). A named file that cannot be read or
// parsed is an error.
bool LoadMachineConfig(const std::string& program_folder, MachineConfig* config,
                       std::string* error);

// The folder of the running executable.
std::string ProgramFolder();

}  // namespace machine
