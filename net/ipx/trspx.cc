/*
 * Implements the SPX transport module: a set of device hooks that turn open, connect, read, write
 * and disconnect into calls through the IPX gate. One SpxDevice inside the module's data holds the
 * socket, the connection number and the receive ECBs with their buffers. A received packet goes
 * from the driver to ReceiveEsr, which queues its ECB at interrupt time, and on to DeviceRead,
 * which passes the data up and posts the ECB again. A send uses the ECB that travels with its
 * buffer: DeviceWrite starts it and DeviceWriteDone collects the outcome. Open comes before
 * connect, and disconnect before close.
 */
#include "net/trspx.h"

#include <cstring>
#include <new>

#include "engine/modfile.h"
#include "engine/timing.h"
#include "engine/vntclib.h"
#include "engine/vntmemini.h"
#include "machine/machine.h"

namespace {

// Where the event-service routine lies in the module's image: in the image's head, after the
// relocated segment word.
constexpr uint32_t kEsrImageOffset = 0x28;
// Layout of the module information record. The ten address bytes from offset 40 end at 50, inside
// the 60 bytes; DeviceInfo asserts this at compile time.
constexpr uint16_t kModuleInfoSize = 60;
constexpr uint16_t kInfoFamily = 38;
constexpr uint16_t kInfoAddress = 40;
constexpr uint16_t kFamilyIpx = 6;

// Pairs each error code with its text; the row with the null text ends the table. Codes returned
// by the three mapping functions at the end need a row here to get a text of their own.
const TdMessageRow kMessages[] = {
    {0xA001, "There is no Vantar Server configured on the specified address"},
    {0xA002, "Out of resources"},
    {0xA0FC, "Daemon loaded"},
    {0xA0FD, "Bad semaphore on network request"},
    {0xA0FF, "ECB in use"},
    {0xA1F9, "Cancel failed"},
    {0xA1FD, "Bad parameter on network request"},
    {0xA1FF, "ECB not found"},
    {0xA2ED, "The Vantar server you have selected is not available, please try again later."},
    {0xA2EE, "Connection number is not valid"},
    {0xA2FC, "Network request was cancelled"},
    {0xA2FD, "Bad fragment count or bad buffer size"},
    {0xA2FF, "Destination socket not open, local socket already open, or network failure"},
    {0xA3EC, "The host terminated the connection"},
    {0xA3ED, "The connection ended abnormally"},
    {0xA3EE, "Connection number already in use"},
    {0xA3EF, "SPX Connection table is full, try later"},
    {0xA3FC, "Socket was closed before command completed"},
    {0xA3FD, "Packet overflow"},
    {0xA3FE, "Socket table is full"},
    {0xA3FF, "Socket in use"},
    {0xA400, "No ack received"},
    {0xA401, "Socket in use"},
    {0xA402, "Bad connection status"},
    {0xA403, "Listen failed"},
    {0xA500, "Invalid fragment"},
    {0xA600, "Invalid ECB address"},
    {0xA601, "Invalid fragment list"},
    {0xA602, "Invalid system semaphore"},
    {0xA603, "Invalid ram semaphore"},
    {250, "Network Name contains invalid network address"},
    {0x3002, "SPX Not Available"},
    {kTdFallbackCode, "Transport Driver error"},
    {0, nullptr},
};

machine::Machine& M() {
  return machine::Machine::Current();
}
// The context lies within the module's data, so a hook reaches all its state from the context
// alone.
TrSpxData* Mod(TdContext* c) {
  return reinterpret_cast<TrSpxData*>(TdModuleOf(c));
}
SpxDevice* Dev(TdContext* c) {
  return &Mod(c)->device;
}

// Packs a far pointer with the segment in the high half: 1234:0010 becomes 0x12340010. In the ECB
// links and the list head, 0 stands for no ECB.
uint32_t FarWord(machine::FarPtr p) {
  return (uint32_t{p.seg} << 16) | p.off;
}
machine::FarPtr FarOfWord(uint32_t v) {
  return machine::FarPtr{static_cast<uint16_t>(v >> 16), static_cast<uint16_t>(v)};
}
// Reads byte by byte, lowest first, so the field needs no alignment and the host's byte order does
// not matter.
uint32_t Read32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
void Write32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Waits, giving the processor away, while the ECB is in use; false when the bound passed.
bool WaitFree(SpxDevice* d, const uint8_t* ecb) {
  const uint32_t since = UtilMsSinceMidnight();
  while (IpxEcbInUse(ecb)) {
    if (UtilTimedOut(since, UtilMsSinceMidnight(), kTrSpxWaitMs)) return false;
    // Without giving up control here, the loop would keep the rest of the machine from running and
    // finishing the request.
    IpxRelinquish(&d->gate);
  }
  return true;
}

// Cancels an ECB the driver still holds and waits (bounded) until it lets it go.
void CancelAndWait(SpxDevice* d, uint8_t* ecb) {
  // A free ECB is left alone, so callers may pass every ECB without checking which are still
  // posted.
  if (!IpxEcbInUse(ecb)) return;
  IpxGateEcbCall(&d->gate, machine::kIpxCancelEvent, ecb);
  WaitFree(d, ecb);
}

// The event-service routine: called by the driver at interrupt time with ES:SI at a finished
// receive ECB. It appends the ECB to its device record's completed-receive list, found through
// the ECB's back pointer, and does nothing else.
void ReceiveEsr(void*, machine::Regs& regs) {
  machine::Arena& arena = M().arena();
  uint8_t* ecb = arena.At(machine::FarPtr{regs.es, regs.si}, kIpxEcbSize);
  if (ecb == nullptr) return;
  auto* d = reinterpret_cast<SpxDevice*>(
      arena.At(FarOfWord(Read32(ecb + kIpxEcbOwner)), sizeof(SpxDevice)));
  if (d == nullptr) return;
  // Only the device's own receive ECBs are ever chained.
  const uint8_t* first = &d->ecbs[0][0];
  if (ecb < first || ecb >= first + sizeof(d->ecbs) || (ecb - first) % kIpxEcbSize != 0) return;
  // The new entry becomes the tail, and the walk below knows the tail by its zero link.
  Write32(ecb + machine::kEcbLink, 0);
  const uint32_t self = FarWord(arena.FarOf(ecb));
  if (d->completed == 0) {
    d->completed = self;
    return;
  }
  uint8_t* tail = arena.At(FarOfWord(d->completed), kIpxEcbSize);
  // The list never needs more steps than there are receive ECBs; the bound ends the walk at
  // interrupt time even if the links form a ring.
  for (int guard = 0; tail != nullptr && guard < kTrSpxReceiveEcbs; ++guard) {
    const uint32_t next = Read32(tail + machine::kEcbLink);
    if (next == 0) {
      Write32(tail + machine::kEcbLink, self);
      return;
    }
    tail = arena.At(FarOfWord(next), kIpxEcbSize);
  }
}

// Hands receive ECB i to the driver with two fragments, so the headers and the data land in
// separate places and the data can go up without a copy. The second fragment is limited to the
// negotiated buffer length.
void PostReceive(TdContext* c, int i) {
  SpxDevice* d = Dev(c);
  std::memset(d->headers[i], 0, kSpxPacketHeaderSize);
  const IpxFragment fragments[2] = {{d->headers[i], kSpxPacketHeaderSize},
                                    {d->buffers[i], c->out_buf_length}};
  IpxEcbLayout(d->ecbs[i], d->esr, d->socket, fragments, 2);
  // The back pointer must be in place before the listen call, since ReceiveEsr finds the device
  // through it as soon as a packet completes.
  Write32(d->ecbs[i] + kIpxEcbOwner, FarWord(M().arena().FarOf(d)));
  IpxGateEcbCall(&d->gate, machine::kSpxListenSequenced, d->ecbs[i]);
}

void CloseSocket(SpxDevice* d) {
  machine::Regs r;
  r.dx = d->socket;
  IpxGateCall(&d->gate, machine::kIpxCloseSocket, &r);
  d->socket = 0;
}

// The flag makes a repeated call do nothing, so disconnect, a failed connect and close can each
// call this.
void RemoveEsr(SpxDevice* d) {
  if (d->esr_placed) M().UnregisterFarEntry(d->esr);
  d->esr_placed = false;
}

// Device hooks ---------------------------------------------------------------------------------

Status DeviceOpen(TdContext* c, PdOpenParams* p) {
  TrSpxData* m = Mod(c);
  c->transport_type = kTrSpxTransportType;
  p->header_reserve = kSpxPacketHeaderSize;
  p->trailer_reserve = 0;
  p->per_buffer_reserve = kIpxEcbSize;
  // Starts from an empty record, so buffers not yet allocated are null and DeviceClose can tell
  // them from the others.
  m->device = SpxDevice{};
  SpxDevice* d = &m->device;
  c->device = d;
  machine::Regs r;
  // The driver's entry alone is not enough: SPX must also answer its install check with 0xFF in
  // AL.
  if (!IpxGateFind(&d->gate) || !IpxGateCall(&d->gate, machine::kSpxInstallCheck, &r) ||
      r.al() != 0xFF) {
    return ERR_TRANSPORT_NOT_AVAILABLE;
  }
  for (uint8_t*& buffer : d->buffers) {
    // A length of zero asks for one byte, because an allocation of nothing may return null and
    // would look like a lack of memory.
    buffer = static_cast<uint8_t*>(
        m->td.clib->ClibMalloc(c->out_buf_length == 0 ? 1 : c->out_buf_length));
    if (buffer == nullptr) return ERR_NO_MEMORY;
  }
  m->td.memini->MemIniGetString(kTrSpxSection, "Address", "", d->name.name, kNrNameSize);
  m->td.memini->MemIniGetString("Farscope", "ClientName", "", d->name.client_name,
                                kNrClientNameSize);
  return STATUS_SUCCESS;
}

// The receive ECBs point at these buffers, so DeviceDisconnect must have taken them back from the
// driver before they are freed here.
Status DeviceClose(TdContext* c, void*) {
  TrSpxData* m = Mod(c);
  for (uint8_t*& buffer : m->device.buffers) {
    if (buffer != nullptr) m->td.clib->ClibFree(buffer);
    buffer = nullptr;
  }
  RemoveEsr(&m->device);
  return STATUS_SUCCESS;
}

Status DeviceInfo(TdContext* c, uint8_t* record) {
  SpxDevice* d = Dev(c);
  record[4] = 1;
  record[5] = 2;
  // The family is a 16-bit field, stored low byte first.
  record[kInfoFamily] = static_cast<uint8_t>(kFamilyIpx);
  record[kInfoFamily + 1] = 0;
  // The driver writes this machine's network and node into the device record.
  std::memset(d->internetwork, 0, sizeof(d->internetwork));
  machine::Regs r;
  const machine::FarPtr at = M().arena().FarOf(d->internetwork);
  // ES:SI tells the driver where to write the ten address bytes. They go into the device record
  // because it lies in the machine's memory, where a far pointer can reach it.
  r.es = at.seg;
  r.si = at.off;
  IpxGateCall(&d->gate, machine::kIpxGetInternetworkAddress, &r);
  static_assert(kInfoAddress + kIpxNetworkNodeSize <= kModuleInfoSize);
  std::memcpy(record + kInfoAddress, d->internetwork, sizeof(d->internetwork));
  return STATUS_SUCCESS;
}

Status DeviceConnect(TdContext* c) {
  SpxDevice* d = Dev(c);
  const Status resolved = TdResolveServerName(c, &d->name);
  // A name the resolver does not know may still be a plain address, so the Address setting is read
  // as hexadecimal text before the connect gives up.
  if (resolved == ERR_NAME_NOT_RESOLVED) {
    char address[kNrNameSize];
    TrSpxData* m = Mod(c);
    m->td.memini->MemIniGetString(kTrSpxSection, "Address", "", address, sizeof(address));
    if (!IpxParseHexAddress(address, d->name.address)) return TdLatchError(c, kTrSpxNoServer);
  } else if (resolved != STATUS_SUCCESS) {
    // A resolver that failed with its own text has kept its code; that one stands.
    return TdLatchError(c, kTrSpxNoServer);
  }
  machine::Regs r;
  r.set_al(0);  // short-lived
  r.dx = 0;     // a dynamic socket
  if (!IpxGateCall(&d->gate, machine::kIpxOpenSocket, &r) || r.al() != 0) {
    return TdLatchError(c, r.al() == machine::kIpxSocketTableFull ? 0xA3FE : 0xA3FF);
  }
  d->socket = r.dx;
  // The event-service routine lies in the module's image, in front of its data.
  machine::Arena& arena = M().arena();
  // Goes back from the module's data to the start of its image, then forward to the routine's
  // fixed offset there.
  d->esr =
      machine::FarFromLinear(arena.LinearOf(Mod(c)) - machine::kImageDataOffset + kEsrImageOffset);
  // Registered before the first receive is posted, because the driver may call the routine as soon
  // as it holds an ECB.
  M().RegisterFarEntry(d->esr, &ReceiveEsr, nullptr);
  d->esr_placed = true;
  d->completed = 0;
  // The receives are posted before the connection is requested, so that the server's first packets
  // find an ECB waiting.
  for (int i = 0; i < kTrSpxReceiveEcbs; ++i) PostReceive(c, i);

  std::memset(d->control_header, 0, sizeof(d->control_header));
  IpxHeader h{};
  h.packet_type = kIpxPacketTypeSpx;
  // The first four bytes of the address are the network and the other six the node:
  // 00000001:00007F000001 gives network 1 and node 00007F000001.
  std::memcpy(h.destination.network, d->name.address, 4);
  std::memcpy(h.destination.node, d->name.address + 4, 6);
  h.destination.socket = kIpxSocketZra;
  IpxEncodeHeader(h, d->control_header);
  const IpxFragment header = {d->control_header, kSpxPacketHeaderSize};
  // The control ECB has no event routine; its end is noticed by polling in WaitFree.
  IpxEcbLayout(d->control_ecb, machine::FarPtr{}, d->socket, &header, 1);
  machine::Regs e;
  const machine::FarPtr at = arena.FarOf(d->control_ecb);
  e.es = at.seg;
  e.si = at.off;
  e.ax = 0x0105;  // watchdog on, 5 retries
  uint16_t code = 0;
  // A connect can fail in two places: at once, with the reason in AL, or later, with the reason in
  // the ECB's completion byte. Both go through the same mapping.
  if (!IpxGateCall(&d->gate, machine::kSpxEstablishConnection, &e) || e.al() != 0) {
    code = TrSpxConnectCode(e.al());
  } else {
    d->connection = e.dx;
    if (!WaitFree(d, d->control_ecb)) {
      // The driver must let go of the control ECB before it is used again, so a timed-out request
      // is cancelled before the error is reported.
      CancelAndWait(d, d->control_ecb);
      code = kTrSpxNotAvailable;
    } else {
      code = TrSpxConnectCode(d->control_ecb[machine::kEcbCompletion]);
    }
  }
  if (code == 0) return STATUS_SUCCESS;
  // Undoes the steps above. The routine is removed last, since the driver could still call it
  // while it holds receives.
  for (uint8_t* ecb : d->ecbs) CancelAndWait(d, ecb);
  CloseSocket(d);
  RemoveEsr(d);
  d->connection = 0;
  return TdLatchError(c, code);
}

Status DeviceRead(TdContext* c) {
  SpxDevice* d = Dev(c);
  machine::Arena& arena = M().arena();
  uint8_t* ecb = nullptr;
  {
    // ReceiveEsr changes the same list at interrupt time. Without the guard, an ECB appended
    // between reading the head and storing its successor would be lost.
    machine::InterruptGuard guard(M().pic());
    if (d->completed != 0) {
      ecb = arena.At(FarOfWord(d->completed), kIpxEcbSize);
      d->completed = ecb != nullptr ? Read32(ecb + machine::kEcbLink) : 0;
    }
  }
  if (ecb == nullptr) {
    IpxRelinquish(&d->gate);
    return ENG_EVENT_IDLE;
  }
  const uint8_t* first = &d->ecbs[0][0];
  if (ecb < first || ecb >= first + sizeof(d->ecbs)) return TdLatchError(c, kTrSpxAbnormalEnd);
  const int i = static_cast<int>((ecb - first) / kIpxEcbSize);
  const uint8_t* header = d->headers[i];
  uint16_t code = 0;
  Status result = STATUS_SUCCESS;
  // The length field is sent high byte first and counts the headers: bytes 00 2F give 47, which is
  // 5 bytes of data.
  const uint16_t length_field = static_cast<uint16_t>((header[2] << 8) | header[3]);
  // Checked before the completion byte, so that an orderly end by the server is reported as such
  // whatever the completion says.
  if (header[kIpxHeaderSize + 1] == kSpxEndOfConnection) {
    code = kTrSpxTerminated;
  } else if (ecb[machine::kEcbCompletion] != 0) {
    code = TrSpxReceiveCode(ecb[machine::kEcbCompletion]);
  } else if (length_field < kSpxPacketHeaderSize) {
    // A packet shorter than its own headers is no packet of the connection.
    code = kTrSpxAbnormalEnd;
  } else {
    uint16_t length = static_cast<uint16_t>(length_field - kSpxPacketHeaderSize);
    // With a buffer of 100 bytes, a length field of 143 leaves 101 data bytes; 100 are passed up
    // and counted, and the overflow is reported afterwards.
    const bool cut = length > c->out_buf_length;
    if (cut) length = c->out_buf_length;
    c->bytes_received += length;
    if (length != 0 && c->PdReceiveData != nullptr) {
      result = TdPassReceived(c, d->buffers[i], length);
    }
    // The cut is reported unless the layer above has its own answer.
    if (cut && result == STATUS_SUCCESS) code = kTrSpxOverflow;
  }
  // Comes after the data was passed up, because the driver may overwrite the buffer from here on.
  // It runs for faulty packets too, so that no error takes an ECB out of use.
  PostReceive(c, i);
  if (code != 0) return TdLatchError(c, code);
  return result;
}

Status DeviceWrite(TdContext* c, OutBuf* buffer, uint16_t* count) {
  SpxDevice* d = Dev(c);
  uint8_t* ecb = buffer->per_buffer;
  // The header is built in the 42 bytes in front of the data, so that room must exist, and headers
  // and data together must fit the largest packet.
  if (ecb == nullptr || buffer->data == nullptr || buffer->memory == nullptr ||
      buffer->data - buffer->memory < kSpxPacketHeaderSize ||
      buffer->length > kIpxMaxPacket - kSpxPacketHeaderSize) {
    *count = 0;
    return TdLatchError(c, kTrSpxBadBuffer);
  }
  uint8_t* header = buffer->data - kSpxPacketHeaderSize;
  std::memset(header, 0, kSpxPacketHeaderSize);
  // Header and data are adjacent in memory, so a single fragment covers the packet: 3 bytes of
  // data make 45.
  const IpxFragment fragment = {header,
                                static_cast<uint16_t>(buffer->length + kSpxPacketHeaderSize)};
  IpxEcbLayout(ecb, machine::FarPtr{}, d->socket, &fragment, 1);
  IpxGateEcbCall(&d->gate, machine::kSpxSendSequenced, ecb, d->connection);
  // Only a send that has already failed is reported here. One still in use counts as written, and
  // its outcome comes from DeviceWriteDone, so the buffer must stay untouched until then.
  if (!IpxEcbInUse(ecb) && ecb[machine::kEcbCompletion] != 0) {
    *count = 0;
    return TdLatchError(c, TrSpxSendCode(ecb[machine::kEcbCompletion]));
  }
  *count = buffer->length;
  return STATUS_SUCCESS;
}

Status DeviceWriteDone(TdContext* c, OutBuf* buffer) {
  uint8_t* ecb = buffer->per_buffer;
  if (ecb == nullptr) return STATUS_SUCCESS;
  // The driver still reads from the buffer; the pending status tells the caller to keep it and ask
  // again.
  if (IpxEcbInUse(ecb)) {
    IpxRelinquish(&Dev(c)->gate);
    return ERR_IO_PENDING;
  }
  // Read before the ECB is cleared, which would otherwise wipe the outcome.
  const uint8_t completion = ecb[machine::kEcbCompletion];
  std::memset(ecb, 0, kIpxEcbSize);
  return TdLatchError(c, TrSpxSendCode(completion));
}

Status DeviceBufferFreed(TdContext* c, OutBuf* buffer) {
  // The driver must not go on using memory that is about to be released, so a send still under way
  // is cancelled first.
  if (buffer->per_buffer != nullptr) CancelAndWait(Dev(c), buffer->per_buffer);
  return STATUS_SUCCESS;
}

// Takes back the receives, asks the driver to end the connection, waits within the bound and then
// closes the socket. The terminate request needs the socket and the connection number, so both are
// cleared only afterwards.
Status DeviceDisconnect(TdContext* c) {
  SpxDevice* d = Dev(c);
  for (uint8_t* ecb : d->ecbs) CancelAndWait(d, ecb);
  // Emptied after the cancels, because ReceiveEsr may still append an ECB while they are under
  // way.
  d->completed = 0;
  std::memset(d->control_header, 0, sizeof(d->control_header));
  const IpxFragment header = {d->control_header, kSpxPacketHeaderSize};
  IpxEcbLayout(d->control_ecb, machine::FarPtr{}, d->socket, &header, 1);
  IpxGateEcbCall(&d->gate, machine::kSpxTerminateConnection, d->control_ecb, d->connection);
  if (!WaitFree(d, d->control_ecb)) CancelAndWait(d, d->control_ecb);
  CloseSocket(d);
  RemoveEsr(d);
  d->connection = 0;
  // Returns the raw completion byte, zero on success, without mapping it or latching an error.
  return d->control_ecb[machine::kEcbCompletion];
}

Status DeviceSetInformation(TdContext*, DriverInfoRequest*) {
  return STATUS_SUCCESS;
}

// The entries are matched by position, so their order must follow the fields of TdDeviceHooks;
// disconnect stands directly after connect.
const TdDeviceHooks kHooks = {
    DeviceOpen, DeviceClose, DeviceInfo,      DeviceConnect,     DeviceDisconnect,
    DeviceRead, DeviceWrite, DeviceWriteDone, DeviceBufferFreed, DeviceSetInformation,
};

const TdModuleFacts kFacts = {
    "SPX", kMessages, TdLatchPolicy::kEveryCode, &kHooks, kTrSpxNoAck, TdTtyPhase::kBounded,
};

uint16_t LoadRoutine(void* link, uint16_t segment) {
  // Builds the data in place inside the module's own segment, so there is no separate block to
  // free. The facts must be set before TdLoad receives the module.
  auto* m = new (ModuleImageData(segment)) TrSpxData{};
  m->td.facts = &kFacts;
  const Status status = TdLoad(m, link);
  if (status != STATUS_SUCCESS) return status;
  // The resident size is set only after a successful load.
  static_cast<ModuleLink*>(link)->resident_paras = ModuleResidentParas(sizeof(TrSpxData));
  return STATUS_SUCCESS;
}

const machine::ModuleDescriptor kDescriptor = {"TRSPX", LoadRoutine, sizeof(TrSpxData)};

}  // namespace

// Maps the completion byte of a receive to a message code by putting a group in the high byte:
// 0xEC becomes 0xA3EC. Other values, zero among them, pass unchanged, and zero means no error.
uint16_t TrSpxReceiveCode(uint8_t completion) {
  switch (completion) {
    case 0xEC:
    case 0xED:
    case 0xFC:
    case 0xFD:
      return static_cast<uint16_t>(0xA300 | completion);
    case 0xFF:
      return 0xA2FF;
    default:
      return completion;
  }
}

// Differs from the receive mapping for 0xFD, which is a bad fragment or buffer size here (0xA2FD)
// and an overflow there (0xA3FD), and for 0xEE and 0xFF.
uint16_t TrSpxSendCode(uint8_t completion) {
  switch (completion) {
    case 0xEC:
    case 0xED:
    case 0xFC:
      return static_cast<uint16_t>(0xA300 | completion);
    case 0xEE:
    case 0xFD:
      return static_cast<uint16_t>(0xA200 | completion);
    default:
      return completion;
  }
}

// DeviceConnect takes a result of zero as connected, so a completion of zero must stay zero. 0xED
// becomes 0xA2ED, server not available, where the other two mappings give 0xA3ED.
uint16_t TrSpxConnectCode(uint8_t completion) {
  switch (completion) {
    case 0xED:
    case 0xFD:
    case 0xFF:
      return static_cast<uint16_t>(0xA200 | completion);
    case 0xEF:
    case 0xFC:
      return static_cast<uint16_t>(0xA300 | completion);
    default:
      return completion;
  }
}

// The descriptor is a constant that lasts as long as the program, so the caller may keep the
// pointer and must not free it.
const machine::ModuleDescriptor* TrSpxModule() {
  return &kDescriptor;
}
