/*
 * Looks up a browser's IPX address in the bindery of a NetWare server, through either the VLM
 * requester or the older shell. NwInit settles which of them answers, and the other routines
 * branch on `vlm`, so it has to run first; NwBinderyLookup sees to that. The lookup then picks a
 * connection, sends a read-property request over it and takes network and node from the reply. VLM
 * is reached by far calls on a stack inside the record, the shell by INT 21h and by reading its
 * tables. Status 0 is success throughout.
 */
#include "net/netware.h"

#include <cstring>

#include "machine/dosfile.h"
#include "machine/machine.h"
#include "net/ipxcarrier.h"

namespace {

using machine::Regs;

constexpr uint16_t kVolumeLabel = 0x08;
constexpr uint16_t kMaxConnections = 8;

machine::Machine& M() {
  return machine::Machine::Current();
}

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void PutFar(uint8_t* p, machine::FarPtr at) {
  Put16(p, at.off);
  Put16(p + 2, at.seg);
}

// A far call to VLM: the caller (0), the destination and the function pushed in that order, so
// that the function lies on top; the registers go in and come back through `r`.
uint16_t VlmCall(NwRequester* nw, uint16_t destination, uint16_t function, Regs* r) {
  // The stack grows down, so the word pushed last has the lowest address: function at `top`,
  // destination at +2, caller at +4. Three words from the end of the record's stack leaves the
  // space below for VLM.
  uint8_t* top = reinterpret_cast<uint8_t*>(nw->stack + kNwStackWords - 3);
  Put16(top, function);
  Put16(top + 2, destination);
  Put16(top + 4, 0);
  const machine::FarPtr sp = M().arena().FarOf(top);
  r->ss = sp.seg;
  r->sp = sp.off;
  // A call that cannot be made reads as a missing requester; otherwise AX is VLM's status.
  if (!M().CallFarEntry(nw->vlm_entry, *r)) return kNwErrNoRequester;
  return r->ax;
}

// A shell call: carry set with AX not 0 is an error.
uint16_t ShellCall(Regs* r) {
  M().Int(0x21, *r);
  return r->carry() && r->ax != 0 ? r->ax : 0;
}

// One of the shell's tables (connections or drives): its bytes, null when it does not lie in
// the machine's memory.
const uint8_t* ShellTable(uint16_t function, uint32_t size) {
  Regs r;
  r.ax = function;
  M().Int(0x21, r);
  return M().arena().At(machine::FarPtr{r.es, r.si}, size);
}

// The handle of the primary connection. A VLM handle must also be reserved, and a failed
// reservation fails the whole call. The shell gives a connection number in AL, 0 for none.
uint16_t PrimaryConnection(NwRequester* nw, uint16_t* handle) {
  Regs r;
  if (nw->vlm) {
    const uint16_t status =
        VlmCall(nw, machine::kVlmDestRedirector, machine::kVlmPrimaryConnection, &r);
    if (status != 0) return status;
    if (r.cx == 0) return kNwErrNoPrimary;
    *handle = r.cx;
    Regs reserve;
    reserve.cx = *handle;
    return VlmCall(nw, machine::kVlmDestHandles, machine::kVlmReserveHandle, &reserve);
  }
  r.ax = machine::kShellPrimary;
  const uint16_t status = ShellCall(&r);
  if (status != 0) return status;
  if (r.al() == 0) return kNwErrNoPrimary;
  *handle = r.al();
  return 0;
}

// The handles of the connections in use, in order, at most `capacity`.
uint16_t ConnectionList(NwRequester* nw, uint16_t* handles, uint16_t capacity, uint16_t* count) {
  *count = 0;
  if (nw->vlm) {
    Regs r;
    const uint16_t status =
        VlmCall(nw, machine::kVlmDestConnections, machine::kVlmConnectionCount, &r);
    if (status != 0) return status;
    const uint16_t total = r.cx;
    // VLM's entries count from 1. An entry that cannot be read ends the list early, but the
    // handles before it stay.
    for (uint16_t i = 1; i <= total && *count < capacity; ++i) {
      Regs e;
      e.cx = i;
      if (VlmCall(nw, machine::kVlmDestConnections, machine::kVlmConnectionEntry, &e) != 0) break;
      handles[(*count)++] = e.cx;
    }
    // Told only after the list is filled, so the caller can use the handles in spite of this
    // status.
    return total > capacity ? kNwErrMoreConnections : 0;
  }
  const uint8_t* table =
      ShellTable(machine::kShellConnectionTable,
                 machine::kShellConnections * machine::kShellConnectionEntrySize);
  if (table == nullptr) return kNwErrNoConnection;
  for (uint16_t i = 0; i < machine::kShellConnections; ++i) {
    // A slot whose first byte is 0 is free. Handles are slot numbers plus one: slot 0 is
    // connection 1.
    if (table[i * machine::kShellConnectionEntrySize] == 0) continue;
    if (*count == capacity) return kNwErrMoreConnections;
    handles[(*count)++] = static_cast<uint16_t>(i + 1);
  }
  return 0;
}

// Whether the handle still names a live connection, asked of VLM or read from the shell's table.
bool ConnectionInUse(NwRequester* nw, uint16_t handle) {
  if (nw->vlm) {
    Regs r;
    r.cx = handle;
    return VlmCall(nw, machine::kVlmDestConnections, machine::kVlmConnectionInUse, &r) == 0;
  }
  // The range check keeps `handle - 1` inside the table; 0 would index before it.
  if (handle == 0 || handle > machine::kShellConnections) return false;
  const uint8_t* table =
      ShellTable(machine::kShellConnectionTable,
                 machine::kShellConnections * machine::kShellConnectionEntrySize);
  return table != nullptr && table[(handle - 1) * machine::kShellConnectionEntrySize] != 0;
}

// Whether the current drive is a NetWare drive, and its connection: DOS must call it remote, and
// the requester must hold it as a NetWare drive with a connection.
bool CurrentDriveConnection(NwRequester* nw, uint16_t* handle) {
  Regs r;
  r.set_ah(0x19);
  M().Int(0x21, r);
  // DOS function 19h counts from 0 for A:, while the IOCTL call and VLM count from 1: C: is 2
  // there and 3 here.
  const uint8_t drive = static_cast<uint8_t>(r.al() + 1);
  Regs ioctl;
  ioctl.ax = 0x4409;
  ioctl.set_bl(drive);
  M().Int(0x21, ioctl);
  // A drive that DOS holds to be local ends the search before the requester is asked.
  if (ioctl.carry() || (ioctl.dx & machine::kDriveAttrRemote) == 0) return false;
  if (nw->vlm) {
    Regs s;
    s.dx = drive;
    if (VlmCall(nw, machine::kVlmDestConnections, machine::kVlmDriveStatus, &s) != 0 ||
        (s.bx & machine::kNwDriveNetWare) == 0 || s.cx == 0) {
      return false;
    }
    *handle = s.cx;
    return true;
  }
  // Guards the index `drive - 1` into both shell tables below.
  if (drive > machine::kShellDrives) return false;
  const uint8_t* flags = ShellTable(machine::kShellDriveFlags, machine::kShellDrives);
  // A flag of 0 is a free letter and the local bit marks a local drive; neither has a connection.
  if (flags == nullptr || (flags[drive - 1] & machine::kShellDriveLocal) != 0 ||
      flags[drive - 1] == 0) {
    return false;
  }
  const uint8_t* connections = ShellTable(machine::kShellDriveConnections, machine::kShellDrives);
  if (connections == nullptr) return false;
  // The table holds a connection number, used as the handle. 0 or a number beyond the connection
  // table names none.
  const uint8_t c = connections[drive - 1];
  if (c == 0 || c > machine::kShellConnections) return false;
  *handle = c;
  return true;
}

// Writes a fragment list (a count, then a far pointer and a size for each).
void WriteList(uint8_t* list, const NwFragment* fragments, int count) {
  // The list takes 2 + 6 * count bytes: the second fragment's pointer is at offset 8 and its size
  // at 12. The caller must have checked the count against kNwMaxFragments.
  Put16(list, static_cast<uint16_t>(count));
  for (int i = 0; i < count; ++i) {
    PutFar(list + 2 + i * 6, M().arena().FarOf(fragments[i].data));
    Put16(list + 2 + i * 6 + 4, fragments[i].size);
  }
}

// Summed in 32 bits and held at FFFFh. Two sizes of 8000h would wrap to 0 in 16 bits and slip past
// the buffer check in NwNcpRequest.
uint16_t Total(const NwFragment* fragments, int count) {
  uint32_t total = 0;
  for (int i = 0; i < count; ++i) total += fragments[i].size;
  return total > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(total);
}

}  // namespace

// The probe runs once per record; later calls return the kept result, a failure too.
uint16_t NwInit(NwRequester* nw) {
  if (nw->initialised) return nw->init_result;
  nw->initialised = true;
  bool vlm_usable = false;
  Regs r;
  r.ax = machine::kVlmInstallCheck;
  r.bx = 0;
  M().Int(0x2F, r);
  // AX 0 means VLM is loaded, with its entry in ES:BX. It counts as usable only if its initialise
  // call succeeds as well.
  if (r.ax == 0) {
    nw->vlm_entry = machine::FarPtr{r.es, r.bx};
    Regs first;
    vlm_usable = VlmCall(nw, machine::kVlmDestInit, machine::kVlmInitialise, &first) == 0;
  }
  Regs shell;
  shell.set_ah(machine::kShellConnectionNumber);
  // Zeroed first, so that a value other than 0 afterwards can only be an answer.
  shell.cx = 0;
  M().Int(0x21, shell);
  const bool shell_answers = shell.cx != 0;
  // VLM wins when both answer. If its initialise call fails and the shell answers, the shell is
  // used. With neither, `vlm` is set too, but init_result reports the failure.
  nw->vlm = vlm_usable || !shell_answers;
  nw->init_result = vlm_usable || shell_answers ? 0 : kNwErrNoRequester;
  return nw->init_result;
}

// Tries the current drive's connection, then the primary one, then the first in use. The status of
// the list call is not looked at, because a list cut at kMaxConnections still gives a usable first
// handle.
uint16_t NwDefaultConnection(NwRequester* nw, uint16_t* handle) {
  if (CurrentDriveConnection(nw, handle)) return 0;
  if (PrimaryConnection(nw, handle) == 0) return 0;
  uint16_t handles[kMaxConnections];
  uint16_t count = 0;
  ConnectionList(nw, handles, kMaxConnections, &count);
  if (count == 0) return kNwErrNoConnection;
  *handle = handles[0];
  return 0;
}

// Gives the drive as a number, 1 for A:.
uint16_t NwFirstNetworkDrive(NwRequester* nw, uint8_t* drive) {
  if (nw->vlm) {
    Regs r;
    const machine::FarPtr at = M().arena().FarOf(nw->drive_reply);
    r.es = at.seg;
    r.di = at.off;
    // Cleared so that a reply left unwritten has no letter and fails the check below. A letter F
    // (70) becomes drive 6.
    std::memset(nw->drive_reply, 0, sizeof(nw->drive_reply));
    const uint16_t status =
        VlmCall(nw, machine::kVlmDestRedirector, machine::kVlmFirstNetworkDrive, &r);
    if (status != 0) return status;
    const uint8_t letter = nw->drive_reply[machine::kVlmReplyDriveLetter];
    if (letter < 'A' || letter > 'Z') return kNwErrNoConnection;
    *drive = static_cast<uint8_t>(letter - 64);
    return 0;
  }
  const uint8_t* flags = ShellTable(machine::kShellDriveFlags, machine::kShellDrives);
  if (flags == nullptr) return kNwErrNoConnection;
  Regs current;
  current.set_ah(0x19);
  M().Int(0x21, current);
  // Selecting the drive that is already current changes nothing, but DOS returns the number of
  // drives in AL.
  Regs select;
  select.set_ah(0x0E);
  select.set_dl(current.al());
  M().Int(0x21, select);
  // Held to the size of the flag table, which the loop indexes.
  const uint8_t drives = select.al() < machine::kShellDrives ? select.al() : machine::kShellDrives;
  // A free letter (flag 0) is no network drive, though its bit 7 is clear too.
  for (uint8_t d = 1; d <= drives; ++d) {
    const uint8_t flag = flags[d - 1];
    if ((flag & machine::kShellDriveLocal) == 0 && flag != 0) {
      *drive = d;
      return 0;
    }
  }
  return kNwErrNoConnection;
}

// Sends one NCP request over a connection and spreads the reply over the caller's fragments. VLM
// takes the fragment lists as they are. The shell needs one block each way, so the request is
// gathered first and the reply copied out afterwards. On failure `reply_length` stays 0.
uint16_t NwNcpRequest(NwRequester* nw, uint16_t handle, uint8_t function, const NwFragment* request,
                      int request_count, const NwFragment* reply, int reply_count,
                      uint16_t* reply_length) {
  *reply_length = 0;
  if (request_count > kNwMaxFragments || reply_count > kNwMaxFragments) return kNwErrShortReply;
  // Checked first, so no request goes out on a handle that is no longer connected.
  if (!ConnectionInUse(nw, handle)) return machine::kNwErrBadConnection;
  // The room in the reply fragments. VLM's reported length is cut to it, and the shell gets it as
  // the buffer size.
  const uint16_t wanted = Total(reply, reply_count);
  if (nw->vlm) {
    WriteList(nw->request_list, request, request_count);
    WriteList(nw->reply_list, reply, reply_count);
    Regs r;
    r.bx = function;
    r.cx = handle;
    const machine::FarPtr in = M().arena().FarOf(nw->request_list);
    const machine::FarPtr out = M().arena().FarOf(nw->reply_list);
    r.ds = in.seg;
    r.si = in.off;
    r.es = out.seg;
    r.di = out.off;
    const uint16_t status = VlmCall(nw, machine::kVlmDestTransport, machine::kVlmNcpRequest, &r);
    if (status != 0) return status;
    *reply_length = r.cx < wanted ? r.cx : wanted;
    return 0;
  }
  const uint16_t length = Total(request, request_count);
  // Must come before the copies below: both gather buffers have this fixed size.
  if (length > kNwBufferSize || wanted > kNwBufferSize) return kNwErrShortReply;
  Regs preferred;
  // The shell's request call has no handle among its registers; setting the preferred connection
  // first is what directs it.
  preferred.ax = machine::kShellSetPreferred;
  preferred.set_dl(static_cast<uint8_t>(handle));
  ShellCall(&preferred);
  uint16_t at = 0;
  for (int i = 0; i < request_count; ++i) {
    std::memcpy(nw->gathered_request + at, request[i].data, request[i].size);
    at = static_cast<uint16_t>(at + request[i].size);
  }
  Regs r;
  r.set_ah(machine::kShellNcpRequest);
  r.set_al(function);
  const machine::FarPtr in = M().arena().FarOf(nw->gathered_request);
  const machine::FarPtr out = M().arena().FarOf(nw->gathered_reply);
  r.ds = in.seg;
  r.si = in.off;
  r.cx = length;
  r.es = out.seg;
  r.di = out.off;
  r.dx = wanted;
  // What the reply does not fill stays zero, never the bytes of an earlier reply.
  std::memset(nw->gathered_reply, 0, wanted);
  M().Int(0x21, r);
  // The server's completion code is put on top of kNwErrServer, so 0 remains the only success. The
  // caller's fragments have not been touched.
  if (r.al() != 0) return static_cast<uint16_t>(machine::kNwErrServer + r.al());
  at = 0;
  for (int i = 0; i < reply_count; ++i) {
    std::memcpy(reply[i].data, nw->gathered_reply + at, reply[i].size);
    at = static_cast<uint16_t>(at + reply[i].size);
  }
  // The shell does not say how much of the buffer the reply filled.
  *reply_length = wanted;
  return 0;
}

// Reads one segment of an object's property from the bindery and decodes it into `reply`. Both
// strings have to be the ones that were encoded, since their lengths are used again to cut the
// request into fragments.
uint16_t NwReadPropertyValue(NwRequester* nw, uint16_t handle, uint16_t object_type,
                             const char* object, uint8_t segment, const char* property,
                             NcpPropertyReply* reply) {
  std::memset(nw->property_reply, 0, sizeof(nw->property_reply));
  *reply = NcpPropertyReply{};
  uint8_t* q = nw->property_request;
  // A return of 0 means no request was built, so nothing is sent.
  if (NcpEncodePropertyRequest(object_type, object, segment, property, q) == 0) {
    return kNwErrShortReply;
  }
  const uint16_t n = static_cast<uint16_t>(std::strlen(object));
  const uint16_t p = static_cast<uint16_t>(std::strlen(property));
  // One continuous block in four parts: the head, the object name, two bytes, the property name.
  // With a 10-character object and an 11-character property the parts start at head + 0, + 10 and
  // + 12 and end at + 23.
  const NwFragment request[4] = {{q, kNcpPropertyRequestHead},
                                 {q + kNcpPropertyRequestHead, n},
                                 {q + kNcpPropertyRequestHead + n, 2},
                                 {q + kNcpPropertyRequestHead + n + 2, p}};
  uint8_t* a = nw->property_reply;
  // The three parts lie side by side in property_reply, so the decoder can read them as one block.
  const NwFragment answer[3] = {{a, kNcpPropertySegmentSize},
                                {a + kNcpPropertySegmentSize, 1},
                                {a + kNcpPropertySegmentSize + 1, 1}};
  uint16_t got = 0;
  uint16_t status = NwNcpRequest(nw, handle, kNcpFunctionBindery, request, 4, answer, 3, &got);
  // A reply cut short is an error even though the request itself succeeded.
  if (status == 0 && got < kNcpPropertyReplySize) status = kNwErrShortReply;
  if (status == 0 && !NcpDecodePropertyReply(a, got, reply)) status = kNwErrShortReply;
  // The start of the value is cleared on failure; callers must go by the status.
  if (status != 0) {
    std::memset(reply->value, 0, 4);
    std::memset(a, 0, 4);
  }
  return status;
}

// Finds the network and node of the browser object `name`. `network_node` is written only on
// success.
bool NwBinderyLookup(NwRequester* nw, const VntClib* clib, const char* name,
                     uint8_t* network_node) {
  if (NwInit(nw) != 0) return false;
  uint16_t handle = 0;
  // No connection yet: a network drive may still lead to one, but searching it takes the C library
  // table.
  if (NwDefaultConnection(nw, &handle) != 0) {
    uint8_t drive = 0;
    if (clib == nullptr || NwFirstNetworkDrive(nw, &drive) != 0) return false;
    // The search makes the requester attach the drive's server.
    const char path[4] = {static_cast<char>(drive + 64), ':', '\\', '\0'};
    ClibFindRecord found{};
    // The result does not matter, only whether a connection exists afterwards. Drive 6 gives the
    // path F:\.
    clib->ClibFindFirst(path, kVolumeLabel, &found);
    if (NwDefaultConnection(nw, &handle) != 0) return false;
  }
  NcpPropertyReply reply{};
  // Segment 1 is the first of the property, and the address lies at its start.
  if (NwReadPropertyValue(nw, handle, kSapServerTypeBrowser, name, 1, kNcpNetAddress, &reply) !=
      0) {
    return false;
  }
  // A value whose node is all zero or the broadcast node names no station.
  bool zero = true, broadcast = true;
  // Bytes 0 to 3 are the network, 4 to 9 the node.
  for (int i = 4; i < kIpxNetworkNodeSize; ++i) {
    zero = zero && reply.value[i] == 0;
    broadcast = broadcast && reply.value[i] == 0xFF;
  }
  if (zero || broadcast) return false;
  // The socket that follows the node is left behind; TextToAddress sets the browser's own.
  std::memcpy(network_node, reply.value, kIpxNetworkNodeSize);
  return true;
}
