// The NetWare requesters and the file server they are attached to.
//
// Two requesters, by the settings (`netware = netx | vlm | both`):
//
// The NETX shell hooks int 21h and answers its functions (anything else goes on to DOS):
//   AH=DCh        AL = this station's connection number on the server, CX its two ASCII digits
//                 (never 0: the shell's presence)
//   AX=F000h      DL = the preferred connection (1 to 8, 0 for none)
//   AX=F005h      AL = the primary connection (0 while none is attached)
//   AX=EF01h      ES:SI = the drive-flag table: 32 bytes, one per drive letter: 80h a local
//                 drive, 01h a NetWare drive, 00h a free letter
//   AX=EF02h      ES:SI = the drive connection table: 32 bytes, the connection of each NetWare
//                 drive (0 while its server is not attached)
//   AX=EF03h      ES:SI = the connection table: 8 entries of 32 bytes; byte 0 is FFh while the
//                 entry is in use, bytes 2-13 the server's IPX address
//   AH=F2h        an NCP request: AL the function, DS:SI the request and CX its length, ES:DI
//                 the reply buffer and DX its length, on the preferred connection (else the
//                 primary one); AL = the server's completion code (0 = success), or FFh when
//                 the connection is not attached
// The tables lie in a DOS block the shell keeps resident.
//
// The VLM requester answers int 2Fh AX=7A20h BX=0 with AX=0 and its far entry in ES:BX. A far
// call to the entry takes three words from the stack at SS:SP (the function on top, then the
// destination, then the caller) and the registers; AX comes back as the result (0 = success):
//   40h/01h  initialise: 0
//   43h/04h  CX = the primary connection's handle (0 while none is attached)
//   32h/0Ch  reserve the handle in CX: 0, 8801h when it names no connection
//   10h/0Fh  CX = the number of connections in use
//   10h/0Ah  CX = the handle of the connection numbered CX (from 1); 8801h beyond the count
//   10h/07h  the drive numbered DX (1 = A): BX = its status (bit 15: a NetWare drive whose
//            server is attached), CX its connection's handle
//   10h/05h  0 when the handle in CX is a connection in use, else 8801h
//   43h/09h  ES:DI gets 16 bytes: the first NetWare drive's letter at byte 10; 8836h when
//            there is none
//   20h/06h  an NCP request: BX the function, CX the handle, DS:SI the request fragment list,
//            ES:DI the reply fragment list (each a u16 count and, per fragment, a far pointer
//            and a u16 size, at most 16 fragments); the reply is scattered into the reply
//            fragments and CX gives the bytes it held; 8801h for a handle not in use, 8900h +
//            the completion code when the server refuses
// VLM handles are kVlmFirstHandle and up (those of 1 to 8 are the shell's).
//
// The file server: one connection (connection 1 for the shell), attached from the start
// (`netware_attach = login`) or by the first search on the NetWare drive (`netware_attach =
// drive`, the requester attaching the drive's server as it sees the request). Its bindery holds
// the `netware_property` entries; it answers Read Property Value (function 23, subfunction 61)
// from them, segment by segment, and no other request.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "machine/arena.h"
#include "machine/pic.h"
#include "machine/regs.h"

namespace machine {

class Machine;

inline constexpr uint16_t kVlmInstallCheck = 0x7A20;  // int 2Fh AX, with BX=0
inline constexpr FarPtr kVlmEntry{0xF000, 0xE0D0};
inline constexpr uint16_t kVlmFirstHandle = 0x0100;

// VLM destinations and functions.
inline constexpr uint16_t kVlmDestInit = 0x40;
inline constexpr uint16_t kVlmDestConnections = 0x10;
inline constexpr uint16_t kVlmDestTransport = 0x20;
inline constexpr uint16_t kVlmDestHandles = 0x32;
inline constexpr uint16_t kVlmDestRedirector = 0x43;
inline constexpr uint16_t kVlmInitialise = 0x01;
inline constexpr uint16_t kVlmConnectionInUse = 0x05;
inline constexpr uint16_t kVlmDriveStatus = 0x07;
inline constexpr uint16_t kVlmConnectionEntry = 0x0A;
inline constexpr uint16_t kVlmConnectionCount = 0x0F;
inline constexpr uint16_t kVlmPrimaryConnection = 0x04;
inline constexpr uint16_t kVlmFirstNetworkDrive = 0x09;
inline constexpr uint16_t kVlmReserveHandle = 0x0C;
inline constexpr uint16_t kVlmNcpRequest = 0x06;
inline constexpr uint16_t kVlmReplyDriveLetter = 10;
inline constexpr uint16_t kVlmDriveReplySize = 16;
inline constexpr uint16_t kVlmMaxFragments = 16;
inline constexpr uint16_t kVlmFragmentSize = 6;  // far pointer and u16 size

// Results.
inline constexpr uint16_t kNwErrBadConnection = 0x8801;
inline constexpr uint16_t kNwErrNoDrive = 0x8836;
inline constexpr uint16_t kNwErrServer = 0x8900;  // + the completion code
inline constexpr uint16_t kNwDriveNetWare = 0x8000;

// Shell functions (int 21h).
inline constexpr uint8_t kShellConnectionNumber = 0xDC;  // AH
inline constexpr uint8_t kShellNcpRequest = 0xF2;        // AH
inline constexpr uint16_t kShellSetPreferred = 0xF000;
inline constexpr uint16_t kShellPrimary = 0xF005;
inline constexpr uint16_t kShellDriveFlags = 0xEF01;
inline constexpr uint16_t kShellDriveConnections = 0xEF02;
inline constexpr uint16_t kShellConnectionTable = 0xEF03;
inline constexpr int kShellConnections = 8;
inline constexpr uint16_t kShellConnectionEntrySize = 32;
inline constexpr int kShellDrives = 32;
inline constexpr uint8_t kShellDriveLocal = 0x80;
inline constexpr uint8_t kShellDriveNetWare = 0x01;
inline constexpr uint8_t kShellEntryInUse = 0xFF;

// The settings ([network] netware, netware_attach, netware_drive, netware_server,
// netware_property).
struct NetWareProperty {
  uint16_t object_type = 0;
  std::string object;    // upper case
  std::string property;  // upper case
  std::vector<uint8_t> value;
};
struct NetWareSettings {
  bool shell = false;
  bool vlm = false;
  bool attach_on_drive = false;
  char drive = 0;           // the NetWare drive's letter, or 0
  uint8_t server[12] = {};  // the file server's IPX address (the tables show it)
  std::vector<NetWareProperty> bindery;
};
// Takes one netware* key: `netware = no|netx|vlm|both`, `netware_attach = login|drive`,
// `netware_drive = F`, `netware_server = NETWORK:NODE:SOCKET` (hexadecimal), `netware_property
// = TYPE OBJECT PROPERTY VALUE` (hexadecimal type; the value as hexadecimal bytes, ':' between
// them allowed, at most 1024 bytes). False with `error` filled for a bad value; `handled` false
// for a key that is not one of these.
bool ParseNetWareSetting(const std::string& key, const std::string& value,
                         NetWareSettings* settings, std::string* error, bool* handled);

class NetWare {
 public:
  // Hooks int 21h (the shell) and int 2Fh (VLM) as the settings load them; the destructor
  // unhooks (where its handlers are still the vectors).
  NetWare(Machine& machine, const NetWareSettings& settings);
  ~NetWare();
  NetWare(const NetWare&) = delete;
  NetWare& operator=(const NetWare&) = delete;

  bool attached() const { return attached_; }
  int ncp_requests() const { return ncp_requests_; }
  // For tests, a hostile file server: every NCP reply is these bytes, whatever was asked.
  void SetReplyOverride(std::vector<uint8_t> reply) {
    override_reply_ = std::move(reply);
    override_ = true;
  }

 private:
  static void Int21(void* context, Regs& r);
  static void Int2F(void* context, Regs& r);
  static void VlmEntry(void* context, Regs& r);
  static void DriveSearched(void* context, uint8_t drive);
  void Attach();
  void WriteTables();
  bool Shell(Regs& r);
  uint16_t Vlm(uint16_t destination, uint16_t function, Regs& r);
  // Runs one NCP request on the server: the reply bytes and the completion code.
  uint8_t Ncp(uint8_t function, const std::vector<uint8_t>& request, std::vector<uint8_t>* reply);
  bool GatherFragments(FarPtr list, std::vector<uint8_t>* out);
  size_t ScatterFragments(FarPtr list, const std::vector<uint8_t>& bytes);

  Machine& machine_;
  NetWareSettings settings_;
  bool attached_ = false;
  uint8_t preferred_ = 0;
  uint16_t block_ = 0;  // the shell's resident tables
  bool override_ = false;
  std::vector<uint8_t> override_reply_;
  int ncp_requests_ = 0;
  InterruptVector previous_21_;
  InterruptVector previous_2f_;
};

}  // namespace machine
