// NetBIOS: interrupt 5Ch with ES:BX at a 64-byte network control block (NCB), over host sockets
// on loopback.
//
// NCB: 0 command, 1 return code, 2 local session number, 3 name number, 4 buffer (far pointer),
// 8 length (u16), 10 call name (16 bytes), 26 name (16 bytes), 42 receive time-out, 43 send
// time-out, 44 post routine (far pointer), 48 LANA number, 49 completion code, 50 14 reserved
// bytes. A command with bit 7 set is the no-wait form: the call returns at once, with AL, the
// return code and the completion code FFh when the command was taken (it runs on from the next
// service point), or the error that refused it; when it ends the machine writes both codes and,
// when the post routine is not 0:0, calls it (a far entry) with ES:BX at the NCB and AL the return
// code, at a service point. The wait form returns when the command has ended (within
// kNetBiosWaitMs, else return code 5, time-out).
//
// Commands: 10h call, 12h hang up, 14h send, 15h receive, 20h send datagram, 21h receive
// datagram, 30h add name, 31h delete name, 33h adapter status ("*" for the local adapter), 35h
// cancel (the buffer names the NCB to cancel), 36h add group name; any other command gives 3.
//
// The settings ([netbios] in the machine's settings):
//   present = yes|no          NetBIOS is loaded (int 5Ch has a handler); no by default
//   lanas = 0, 2              the LANA numbers (0 to 7) that have an adapter; 0 by default
//   lana<L>.<NAME> = 127.a.b.c:port   where the NetBIOS name NAME of LANA L lives
// Each LANA is a network of its own. The names of the other machines on it are that directory:
// a name is found by its first 15 characters with trailing blanks and dots dropped, in any case;
// the 16th byte (the name's suffix) picks no other endpoint, since the far end is told the whole
// name. A session to a name is a TCP connection to its endpoint, a datagram to it a UDP datagram
// to the same address and port number; every endpoint lies in 127.0.0.0/8, so nothing leaves the
// host. The machine's own side of every LANA is a UDP socket bound to a free port of 127.0.0.1,
// from which its datagrams go and to which the far ends answer; a datagram is delivered to a
// waiting receive of the name it is sent to, when the LANA has that name (and dropped
// otherwise, as NetBIOS drops a datagram nobody waits for). The frames are machine/netbioswire.h.
//
// Names: number 1 of each LANA is the adapter's permanent node name (10 zero bytes and the node
// address 02 4E 42 00 00 L); added names take the numbers 2 to 17.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "machine/arena.h"
#include "machine/netstack.h"
#include "machine/pollwork.h"
#include "machine/regs.h"

namespace machine {

class Machine;

inline constexpr uint8_t kNetBiosVector = 0x5C;
inline constexpr FarPtr kNetBiosEntry{0xF000, 0xE090};
inline constexpr uint16_t kNcbSize = 64;
inline constexpr int kNetBiosLanas = 8;
inline constexpr int kNetBiosMaxNames = 17;
inline constexpr int kNetBiosMaxSessions = 32;
inline constexpr int kNetBiosWaitMs = 30000;

// NCB field offsets.
inline constexpr uint16_t kNcbCommand = 0;
inline constexpr uint16_t kNcbReturn = 1;
inline constexpr uint16_t kNcbSession = 2;
inline constexpr uint16_t kNcbNameNumber = 3;
inline constexpr uint16_t kNcbBuffer = 4;
inline constexpr uint16_t kNcbLength = 8;
inline constexpr uint16_t kNcbCallName = 10;
inline constexpr uint16_t kNcbName = 26;
inline constexpr uint16_t kNcbReceiveTimeout = 42;
inline constexpr uint16_t kNcbSendTimeout = 43;
inline constexpr uint16_t kNcbPost = 44;
inline constexpr uint16_t kNcbLana = 48;
inline constexpr uint16_t kNcbComplete = 49;

inline constexpr uint8_t kNcbNoWait = 0x80;
inline constexpr uint8_t kNcbCall = 0x10;
inline constexpr uint8_t kNcbHangUp = 0x12;
inline constexpr uint8_t kNcbSend = 0x14;
inline constexpr uint8_t kNcbReceive = 0x15;
inline constexpr uint8_t kNcbSendDatagram = 0x20;
inline constexpr uint8_t kNcbReceiveDatagram = 0x21;
inline constexpr uint8_t kNcbAddName = 0x30;
inline constexpr uint8_t kNcbDeleteName = 0x31;
inline constexpr uint8_t kNcbAdapterStatus = 0x33;
inline constexpr uint8_t kNcbCancel = 0x35;
inline constexpr uint8_t kNcbAddGroupName = 0x36;

// Return codes.
inline constexpr uint8_t kNbOk = 0x00;
inline constexpr uint8_t kNbBadLength = 0x01;
inline constexpr uint8_t kNbBadCommand = 0x03;
inline constexpr uint8_t kNbTimedOut = 0x05;
inline constexpr uint8_t kNbIncomplete = 0x06;
inline constexpr uint8_t kNbBadSession = 0x08;
inline constexpr uint8_t kNbNoResource = 0x09;
inline constexpr uint8_t kNbSessionClosed = 0x0A;
inline constexpr uint8_t kNbCancelled = 0x0B;
inline constexpr uint8_t kNbDuplicateName = 0x0D;
inline constexpr uint8_t kNbNameTableFull = 0x0E;
inline constexpr uint8_t kNbNameHasSessions = 0x0F;
inline constexpr uint8_t kNbSessionTableFull = 0x11;
inline constexpr uint8_t kNbRefused = 0x12;
inline constexpr uint8_t kNbBadNameNumber = 0x13;
inline constexpr uint8_t kNbNoAnswer = 0x14;
inline constexpr uint8_t kNbNameNotFound = 0x15;
inline constexpr uint8_t kNbSessionAbnormal = 0x18;
inline constexpr uint8_t kNbBadAdapter = 0x23;
inline constexpr uint8_t kNbCancelTooLate = 0x24;
inline constexpr uint8_t kNbNotCancellable = 0x26;
inline constexpr uint8_t kNbPending = 0xFF;

// Adapter status: a 60-byte head (the node address first, the name count at 58), then 18 bytes
// per name (the name, its number, its status).
inline constexpr uint16_t kNbStatusHeadSize = 60;
inline constexpr uint16_t kNbStatusNameCount = 58;
inline constexpr uint16_t kNbStatusNameSize = 18;

struct NetBiosName {
  uint8_t lana = 0;
  std::string name;  // upper case, trailing blanks and dots dropped
  NetEndpoint at;
};

struct NetBiosSettings {
  bool present = false;
  std::vector<uint8_t> lanas = {0};
  std::vector<NetBiosName> names;
};

// Takes one key of the [netbios] section; false with `error` filled for an unknown key or a bad
// value.
bool ParseNetBiosSetting(const std::string& key, const std::string& value,
                         NetBiosSettings* settings, std::string* error);

class NetBios {
 public:
  NetBios(Machine& machine, const NetBiosSettings& settings);
  ~NetBios();
  NetBios(const NetBios&) = delete;
  NetBios& operator=(const NetBios&) = delete;

  // What tests look at.
  uint32_t calls(uint8_t command) const { return calls_[command]; }
  int open_sessions() const;
  size_t pending() const { return pending_.size(); }
  // The node address of a LANA's adapter.
  static void NodeAddress(uint8_t lana, uint8_t* node);

 private:
  struct Lana;
  struct Session;
  // A command that runs.
  struct Pending {
    uint32_t ncb;
    uint8_t command;  // without the no-wait bit
    uint8_t lana;
    uint64_t until;  // a send: done when the session has sent this many bytes
  };
  static void Interrupt(void* context, Regs& regs);
  static void PollHook(void* context);
  uint8_t Submit(uint32_t ncb);
  void Progress();
  bool Advance(Pending& p);
  void Finish(uint32_t ncb, uint8_t code);
  void RunPosts();
  void WaitFor(uint32_t ncb);
  Lana* LanaOf(uint32_t ncb);
  Session* SessionOf(Lana& lana, uint8_t number);
  uint8_t Call(Lana& lana, uint32_t ncb);
  uint8_t HangUp(Lana& lana, uint32_t ncb);
  uint8_t AdapterStatus(Lana& lana, uint32_t ncb);
  uint8_t SendDatagram(Lana& lana, uint32_t ncb);
  uint8_t AddName(Lana& lana, uint32_t ncb, bool group);
  uint8_t DeleteName(Lana& lana, uint32_t ncb);
  uint8_t Cancel(uint32_t ncb);
  void ReadDatagrams(Lana& lana);
  void ReadSession(Session& s);
  void EndSession(Session& s, uint8_t code);
  uint8_t* Buffer(uint32_t ncb, uint16_t length);

  Machine& machine_;
  NetBiosSettings settings_;
  std::vector<std::unique_ptr<Lana>> lanas_;
  std::vector<Pending> pending_;
  std::vector<uint32_t> posts_;  // NCBs whose post routine is still to be called
  bool posting_ = false;
  PollWork work_;
  uint32_t calls_[256] = {};
};

}  // namespace machine
