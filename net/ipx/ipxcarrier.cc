/*
 * Carries the browser's datagrams over IPX for a resolver or an enumerator module. IpxCarrierInit
 * fills a BrowserCarrier with callbacks that get the IpxCarrier back as their context. Open finds
 * the driver, opens a socket, posts the receive ECBs and converts the configured addresses into a
 * table; First then reads that table if it is valid and asks SAP if not. Receiving is polling: an
 * ECB no longer in use holds a finished packet and is posted again once its data is copied out.
 * Sending uses the record's one send ECB and waits for it, so one send runs at a time.
 */
#include "net/ipxcarrier.h"

#include <cstring>

#include "engine/modfile.h"
#include "engine/timing.h"
#include "machine/machine.h"

namespace {

// A text made up of these characters alone is taken as an address and is not tried as a bindery
// name.
constexpr char kHexForm[] = ":-0123456789ABCDEF";
// The longest a send waits for the driver to let its ECB go.
constexpr uint32_t kSendWaitMs = 5000;

machine::Machine& M() {
  return machine::Machine::Current();
}
IpxCarrier* Self(void* context) {
  return static_cast<IpxCarrier*>(context);
}

// Reads high byte first: 85h, BAh gives 85BAh.
uint16_t Big16(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// Turns a configured browser text into an address on the browser socket: hexadecimal first, then,
// if allowed, a bindery object's name. Capitals let the form test list one case, and the bindery
// is asked with the capital name. An empty or blank text fails.
bool TextToAddress(IpxCarrier* ipx, const char* text, bool literal_only, BrowserAddress* out) {
  while (*text == ' ' || *text == '\t') ++text;
  char upper[kBrowserMaxName + 1];
  size_t n = 0;
  for (; n < kBrowserMaxName && text[n] != '\0'; ++n) {
    const char c = text[n];
    upper[n] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  upper[n] = '\0';
  if (n == 0) return false;
  // The span equals the length only if no other character occurs. " 1a2b:1B2C3D4E" passes and
  // gives network 00001A2B, node 00001B2C3D4E; "SERVER" stops at once. A text of this form that
  // does not parse fails here and is not looked up as a name.
  if (std::strspn(upper, kHexForm) == n) {
    uint8_t network_node[kIpxNetworkNodeSize];
    if (!IpxParseHexAddress(upper, network_node)) return false;
    *out = BrowserIpxAddress(network_node, kIpxSocketBrowser);
    return true;
  }
  if (literal_only) return false;
  uint8_t network_node[kIpxNetworkNodeSize];
  // Read through the owner's field at each lookup, so a table set after IpxCarrierInit is seen.
  const VntClib* clib = ipx->clib != nullptr ? *ipx->clib : nullptr;
  if (!NwBinderyLookup(&ipx->netware, clib, upper, network_node)) return false;
  *out = BrowserIpxAddress(network_node, kIpxSocketBrowser);
  return true;
}

// Hands receive slot i to the driver. The slot must not be in use, since the ECB is laid out anew.
// The header is cleared so that the length of an earlier packet cannot pass for a new one. No
// event routine is given; completion is seen by polling the ECB.
void PostReceive(IpxCarrier* ipx, int i) {
  std::memset(ipx->headers[i], 0, kIpxHeaderSize);
  const IpxFragment fragments[2] = {{ipx->headers[i], kIpxHeaderSize},
                                    {ipx->data[i], kIpxCarrierData}};
  IpxEcbLayout(ipx->ecbs[i], machine::FarPtr{}, ipx->socket, fragments, 2);
  IpxGateEcbCall(&ipx->gate, machine::kIpxListen, ipx->ecbs[i]);
}

// The driver owns an ECB until its in-use byte clears, so a cancel is followed by a wait, at most
// kSendWaitMs. Each turn gives the driver time to finish. An idle ECB returns at once.
void CancelAndWait(IpxCarrier* ipx, uint8_t* ecb) {
  if (!IpxEcbInUse(ecb)) return;
  IpxGateEcbCall(&ipx->gate, machine::kIpxCancelEvent, ecb);
  const uint32_t since = UtilMsSinceMidnight();
  while (IpxEcbInUse(ecb) && !UtilTimedOut(since, UtilMsSinceMidnight(), kSendWaitMs)) {
    IpxRelinquish(&ipx->gate);
  }
}

// The receive ECBs point into this record, so they are taken back before the socket goes. The send
// ECB is not in the loop because SendPacket does its own waiting. Clearing `open` makes later
// sends and receives fail.
void CloseSocket(IpxCarrier* ipx) {
  for (uint8_t* ecb : ipx->ecbs) CancelAndWait(ipx, ecb);
  machine::Regs r;
  r.dx = ipx->socket;
  IpxGateCall(&ipx->gate, machine::kIpxCloseSocket, &r);
  ipx->open = false;
}

// The table fill's converter: names are allowed, so a configured object name is looked up at open.
bool ConvertAny(void* context, const char* text, BrowserAddress* address) {
  return TextToAddress(Self(context), text, false, address);
}

// The steps build on each other: gate, socket, receives, table. If the table cannot be filled the
// socket is closed again, so a failed open leaves nothing to close.
uint16_t Open(void* context) {
  IpxCarrier* ipx = Self(context);
  ipx->carrier->no_broadcast = false;
  std::memset(&ipx->table, 0, sizeof(ipx->table));
  machine::Regs r;
  r.set_al(0);  // short-lived
  r.dx = 0;     // dynamic
  // A missing driver and a refused socket give the same status.
  if (!IpxGateFind(&ipx->gate) || !IpxGateCall(&ipx->gate, machine::kIpxOpenSocket, &r) ||
      r.al() != 0) {
    return BRWSTATUS_NO_IPX;
  }
  // Kept just as DX gave it, because the ECBs and the close call need it in that form.
  ipx->socket = r.dx;
  ipx->open = true;
  for (int i = 0; i < kIpxCarrierReceives; ++i) PostReceive(ipx, i);
  if (!BrowserTableFill(&ipx->table, ipx->primary, ipx->list, ConvertAny, ipx)) {
    CloseSocket(ipx);
    return BRWSTATUS_UNREACHABLE;
  }
  // With a valid table First takes the configured browsers and sends no SAP query.
  ipx->carrier->no_broadcast = ipx->table.valid;
  return 0;
}

void Close(void* context) {
  IpxCarrier* ipx = Self(context);
  if (ipx->open) CloseSocket(ipx);
}

// One finished datagram of at least the IPX header: its data (cut to `size`) and its sender.
// Count 0 when every receive ECB is still waiting.
uint16_t ReceivePacket(IpxCarrier* ipx, uint8_t* buffer, uint16_t size, uint16_t* count,
                       IpxHeader* header) {
  *count = 0;
  if (!ipx->open) return BRWSTATUS_IO_ERROR;
  for (int i = 0; i < kIpxCarrierReceives; ++i) {
    // A waiting slot is skipped, and the driver gets time on the way. The scan starts at slot 0 on
    // each call, so packets come out in slot order.
    if (IpxEcbInUse(ipx->ecbs[i])) {
      IpxRelinquish(&ipx->gate);
      continue;
    }
    // Read before the slot is posted again, since the new layout clears the ECB.
    const uint8_t completion = ipx->ecbs[i][machine::kEcbCompletion];
    IpxHeader h{};
    // The length field is checked here against the header and the data area.
    IpxDecodeHeader(ipx->headers[i], kIpxHeaderSize, &h);
    // The slot is posted again before the error goes up; otherwise each failed packet would leave
    // one listener fewer.
    if (completion != 0) {
      PostReceive(ipx, i);
      return BRWSTATUS_IO_ERROR;
    }
    // A length below the header is no datagram: dropped.
    if (h.length < kIpxHeaderSize) {
      PostReceive(ipx, i);
      continue;
    }
    // The length counts the 30 header bytes, so 70 means 40 bytes of data. It comes from the
    // packet, hence the cuts to the posted area and to the caller's buffer.
    uint16_t n = static_cast<uint16_t>(h.length - kIpxHeaderSize);
    if (n > kIpxCarrierData) n = kIpxCarrierData;
    if (n > size) n = size;
    std::memcpy(buffer, ipx->data[i], n);
    *count = n;
    *header = h;
    // Only after the copy: once listening, the driver may overwrite the slot.
    PostReceive(ipx, i);
    return 0;
  }
  return 0;
}

uint16_t Receive(void* context, uint8_t* buffer, uint16_t size, uint16_t* count,
                 BrowserAddress* from, bool* from_known) {
  IpxCarrier* ipx = Self(context);
  *from_known = false;
  IpxHeader h{};
  const uint16_t status = ReceivePacket(ipx, buffer, size, count, &h);
  // A packet with a header and no data also has count 0, so it gives no sender.
  if (status == 0 && *count > 0) {
    uint8_t network_node[kIpxNetworkNodeSize];
    std::memcpy(network_node, h.source.network, 4);
    std::memcpy(network_node + 4, h.source.node, 6);
    *from = BrowserIpxAddress(network_node, h.source.socket);
    *from_known = true;
  }
  return status;
}

// Sends one packet and waits for its completion. The data is copied into the record because the
// ECB needs far pointers, while callers may pass a local buffer. Data longer than the send area is
// refused, not cut.
uint16_t SendPacket(IpxCarrier* ipx, const uint8_t* network_node, uint16_t socket,
                    const uint8_t* data, uint16_t length) {
  if (!ipx->open || length > sizeof(ipx->send_data)) return BRWSTATUS_IO_ERROR;
  IpxHeader h{};
  h.packet_type = kIpxPacketTypeIpx;
  std::memcpy(h.destination.network, network_node, 4);
  std::memcpy(h.destination.node, network_node + 4, 6);
  h.destination.socket = socket;
  IpxEncodeHeader(h, ipx->send_header);
  std::memcpy(ipx->send_data, data, length);
  const IpxFragment fragments[2] = {{ipx->send_header, kIpxHeaderSize}, {ipx->send_data, length}};
  IpxEcbLayout(ipx->send_ecb, machine::FarPtr{}, ipx->socket, fragments, 2);
  // The immediate address: the node the packet goes through.
  IpxPutAddress(ipx->target, h.destination);
  // ES:SI the target, ES:DI the ECB's immediate address: both lie in the record.
  machine::Arena& arena = M().arena();
  // The call takes both offsets against one ES, so the record's address is rounded down to a
  // paragraph. A record at linear 12345h gives base 12340h, ES 1234h, and offsets 5 larger than
  // those within the record.
  const uint32_t base = arena.LinearOf(ipx) & ~0xFu;
  machine::Regs r;
  r.es = static_cast<uint16_t>(base >> 4);
  r.si = static_cast<uint16_t>(arena.LinearOf(ipx->target) - base);
  r.di = static_cast<uint16_t>(arena.LinearOf(ipx->send_ecb + machine::kEcbImmediate) - base);
  // AL other than 0 means no route to the destination network; nothing has been sent yet.
  if (!IpxGateCall(&ipx->gate, machine::kIpxGetLocalTarget, &r) || r.al() != 0) {
    return BRWSTATUS_IO_ERROR;
  }
  IpxGateEcbCall(&ipx->gate, machine::kIpxSendPacket, ipx->send_ecb);
  const uint32_t since = UtilMsSinceMidnight();
  while (IpxEcbInUse(ipx->send_ecb)) {
    // The ECB is taken back before returning, because the next send lays out the same one.
    if (UtilTimedOut(since, UtilMsSinceMidnight(), kSendWaitMs)) {
      CancelAndWait(ipx, ipx->send_ecb);
      return BRWSTATUS_IO_ERROR;
    }
    IpxRelinquish(&ipx->gate);
  }
  // The completion code counts only now that the ECB is no longer in use.
  return ipx->send_ecb[machine::kEcbCompletion] == 0 ? 0 : BRWSTATUS_IO_ERROR;
}

// Network 0 is the local network; a node of all FFh bytes reaches every station on it.
const uint8_t kBroadcastTarget[kIpxNetworkNodeSize] = {0,    0,    0,    0,    0xFF,
                                                       0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The body holds network (4), node (6) and then the socket, high byte first, at offset 10.
uint16_t SendTo(void* context, const BrowserAddress& to, const uint8_t* data, uint16_t length) {
  if (to.family != BRWADDR_IPX) return BRWSTATUS_IO_ERROR;
  return SendPacket(Self(context), to.body, Big16(to.body + 10), data, length);
}

uint16_t Broadcast(void* context, const uint8_t* data, uint16_t length) {
  return SendPacket(Self(context), kBroadcastTarget, kIpxSocketBrowser, data, length);
}

// The SAP nearest-server query for a browser. Every answer is checked on its own: one that is
// not a whole nearest-service answer for the browser type, that does not come from a SAP
// socket, or that names no station, is passed over and the wait goes on.
uint16_t FindBySap(IpxCarrier* ipx, BrowserAddress* address) {
  uint8_t scratch[kIpxCarrierData];
  uint16_t count = 0;
  IpxHeader h{};
  // Drops packets left from earlier exchanges so that they are not read as answers. The bound
  // keeps steady traffic from holding the loop.
  for (int i = 0; i < kBrowserMaxDropsPerWait; ++i) {
    if (ReceivePacket(ipx, scratch, sizeof(scratch), &count, &h) != 0 || count == 0) break;
  }
  uint8_t query[kSapQuerySize];
  SapEncodeQuery({kSapNearestQuery, kSapServerTypeBrowser}, query);
  if (SendPacket(ipx, kBroadcastTarget, kIpxSocketSap, query, sizeof(query)) != 0) {
    return BRWSTATUS_UNREACHABLE;
  }
  // A timeout of 500 gives 50 empty polls, and a missing one counts as 1000. Below 10 there are no
  // polls and the search fails right after the query.
  const uint32_t polls = (ipx->timeout != nullptr ? *ipx->timeout : 1000) / 10;
  int taken = 0;
  // Two limits end the wait: empty polls, which delay, and packets taken, which do not.
  for (uint32_t p = 0; p < polls && taken < kBrowserMaxDropsPerWait;) {
    if (ReceivePacket(ipx, scratch, sizeof(scratch), &count, &h) != 0 || count == 0) {
      UtilDelayMs(kBrowserPollIntervalMs);
      ++p;
      continue;
    }
    ++taken;
    SapAnswer a{};
    if (!SapDecodeAnswer(scratch, count, &a) || a.response_type != kSapNearestAnswer ||
        a.server_type != kSapServerTypeBrowser || h.source.socket != kIpxSocketSap) {
      continue;
    }
    bool zero = true, broadcast = true;
    for (uint8_t b : a.address.node) {
      zero = zero && b == 0;
      broadcast = broadcast && b == 0xFF;
    }
    if (zero || broadcast) continue;
    uint8_t network_node[kIpxNetworkNodeSize];
    // Only network and node are used from the answer; the socket becomes the browser's.
    std::memcpy(network_node, a.address.network, 4);
    std::memcpy(network_node + 4, a.address.node, 6);
    *address = BrowserIpxAddress(network_node, kIpxSocketBrowser);
    return 0;
  }
  return BRWSTATUS_UNREACHABLE;
}

uint16_t First(void* context, BrowserAddress* address) {
  IpxCarrier* ipx = Self(context);
  if (ipx->carrier->no_broadcast) return BrowserTableFirst(&ipx->table, address);
  return FindBySap(ipx, address);
}

uint16_t Next(void* context, BrowserAddress* address) {
  return BrowserTableNext(&Self(context)->table, address);
}

// The socket is left out, so a reply from another socket of the same station still matches.
bool Same(void*, const BrowserAddress& a, const BrowserAddress& b) {
  return a.family == BRWADDR_IPX && b.family == BRWADDR_IPX &&
         std::memcmp(a.body, b.body, kIpxNetworkNodeSize) == 0;
}

bool Convert(void* context, const char* text, bool literal_only, BrowserAddress* address) {
  return TextToAddress(Self(context), text, literal_only, address);
}

// The resident size is set only after a successful load; a failure goes through unchanged.
uint16_t Loaded(Status status, void* link, uint32_t data_size) {
  if (status != STATUS_SUCCESS) return status;
  static_cast<ModuleLink*>(link)->resident_paras = ModuleResidentParas(data_size);
  return STATUS_SUCCESS;
}

}  // namespace

// Only pointers are kept, so the settings may be filled in later but must live as long as the
// carrier. A null `timeout` means the default in FindBySap; a null `clib` rules out the drive
// search in the bindery lookup.
void IpxCarrierInit(IpxCarrier* ipx, BrowserCarrier* carrier, const char* primary, const char* list,
                    const uint16_t* timeout, const VntClib* const* clib) {
  *ipx = IpxCarrier{};
  ipx->carrier = carrier;
  ipx->primary = primary;
  ipx->list = list;
  ipx->timeout = timeout;
  ipx->clib = clib;
  carrier->context = ipx;
  carrier->open = Open;
  carrier->close = Close;
  carrier->receive = Receive;
  carrier->send_to = SendTo;
  carrier->broadcast = Broadcast;
  carrier->first_address = First;
  carrier->next_alternate = Next;
  carrier->same_address = Same;
  carrier->text_to_address = Convert;
  carrier->no_broadcast = false;
}

// The carrier is wired up before the load routine runs. It points into this same record, which
// therefore must not be moved or copied afterwards.
uint16_t IpxResolverLoad(IpxResolver* resolver, const NrMessageRow* messages, void* link,
                         uint32_t data_size) {
  NrInstance& nr = resolver->nr;
  nr.messages = messages;
  IpxCarrierInit(&resolver->ipx, &nr.carrier, nr.settings.ipx_address, nr.settings.ipx_list,
                 &nr.core.timeout, &nr.clib);
  nr.core.carrier = &nr.carrier;
  return Loaded(NrLoad(&nr, link), link, data_size);
}

// Same wiring as the resolver's, with the enumerator's settings, timeout and library table.
uint16_t IpxEnumeratorLoad(IpxEnumerator* enumerator, void* link, uint32_t data_size) {
  NeInstance& ne = enumerator->ne;
  IpxCarrierInit(&enumerator->ipx, &ne.carrier, ne.settings.ipx_address, ne.settings.ipx_list,
                 &ne.core.timeout, &ne.clib);
  ne.core.carrier = &ne.carrier;
  return Loaded(NeLoad(&ne, link), link, data_size);
}
