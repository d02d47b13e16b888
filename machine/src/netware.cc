/*
 * Emulates the client side of a NetWare network for the guest: the resident shell on interrupt
 * 21h, the VLM requester on 2Fh plus a far entry point, or both. Settings text is parsed into
 * NetWareSettings, and the constructor installs the chosen interfaces. Both share one attached
 * flag and one server connection, and both pass NCP requests to Ncp, which answers property reads
 * from the configured bindery rather than over a network. The shell also keeps tables in guest
 * memory, which WriteTables rebuilds when the attachment changes.
 */
#include "machine/netware.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>

#include "machine/ipx.h"
#include "machine/machine.h"
#include "machine/ncpwire.h"

namespace machine {
namespace {

// The shell's resident tables: the connection table, the drive flags, the drive connections.
constexpr uint16_t kConnectionTableAt = 0;
// The three tables lie back to back in one block, so each offset is the previous one plus the size
// of the table before it. Both drive tables hold one byte per drive.
constexpr uint16_t kDriveFlagsAt = kShellConnections * kShellConnectionEntrySize;
constexpr uint16_t kDriveConnectionsAt = kDriveFlagsAt + kShellDrives;
constexpr uint16_t kTablesSize = kDriveConnectionsAt + kShellDrives;
// The server's one connection: the shell's connection 1, this station's number on the server.
constexpr uint8_t kShellConnection = 1;
constexpr uint8_t kStation = 3;
constexpr uint16_t kVlmErrUnknownFunction = 0x88FE;
constexpr size_t kMaxPropertyValue = 1024;

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Splits the text on blanks into type, object, property and value; a fifth word makes it fail.
// Colons in the value are only separators and go before the digits are counted, so 01:02:0A
// becomes 01020A, three bytes. A missing value is accepted as far as the length checks go and
// stands for zero bytes. On failure the property may be partly filled, so the caller has to drop
// it.
bool ParseProperty(const std::string& value, NetWareProperty* property) {
  std::istringstream words(value);
  std::string type, object, name, bytes, extra;
  words >> type >> object >> name >> bytes >> extra;
  bytes.erase(std::remove(bytes.begin(), bytes.end(), ':'), bytes.end());
  if (!extra.empty() || !ParseHexWord(type, &property->object_type) || object.empty() ||
      object.size() > kNcpMaxObjectName || name.empty() || name.size() > kNcpMaxPropertyName ||
      bytes.size() % 2 != 0 || bytes.size() / 2 > kMaxPropertyValue) {
    return false;
  }
  // Ncp compares names byte for byte, so the configured spelling is brought to upper case here
  // once instead of at every request.
  property->object = Upper(object);
  property->property = Upper(name);
  property->value.resize(bytes.size() / 2);
  return ParseHexBytes(bytes, property->value.size(), property->value.data());
}

}  // namespace

// There are three outcomes. True means the setting was stored; false with handled set means the
// key belongs here but its value is bad, and error says why; false with handled cleared means
// another parser should try the key, and error is untouched. A rejected value leaves the settings
// as they were.
bool ParseNetWareSetting(const std::string& key, const std::string& value,
                         NetWareSettings* settings, std::string* error, bool* handled) {
  *handled = true;
  if (key == "netware") {
    if (value != "no" && value != "netx" && value != "vlm" && value != "both") {
      *error = "netware: no, netx, vlm or both expected";
      return false;
    }
    settings->shell = value == "netx" || value == "both";
    settings->vlm = value == "vlm" || value == "both";
    return true;
  }
  if (key == "netware_attach") {
    if (value != "login" && value != "drive") {
      *error = "netware_attach: login or drive expected";
      return false;
    }
    settings->attach_on_drive = value == "drive";
    return true;
  }
  if (key == "netware_drive") {
    if (value.size() != 1 || !std::isalpha(static_cast<unsigned char>(value[0]))) {
      *error = "netware_drive: a drive letter expected";
      return false;
    }
    settings->drive = static_cast<char>(std::toupper(static_cast<unsigned char>(value[0])));
    return true;
  }
  if (key == "netware_server") {
    IpxAddress address{};
    if (!ParseIpxAddressText(value, &address)) {
      *error = "netware_server: NETWORK:NODE:SOCKET expected (hexadecimal)";
      return false;
    }
    // The address is kept in its encoded form, because WriteTables copies those 12 bytes straight
    // into the connection table.
    IpxPutAddress(settings->server, address);
    return true;
  }
  if (key == "netware_property") {
    NetWareProperty property;
    if (!ParseProperty(value, &property)) {
      *error = "netware_property: TYPE OBJECT PROPERTY VALUE expected (hexadecimal type and value)";
      return false;
    }
    // The key may be repeated, each time adding an entry. Ncp stops at the first entry that
    // matches, so the earlier of two duplicates wins.
    settings->bindery.push_back(property);
    return true;
  }
  *handled = false;
  return false;
}

// Starts attached unless attachment waits for a drive search. The previous vectors are saved
// before they are replaced, since Int21 and Int2F pass on to them whatever they don't answer.
NetWare::NetWare(Machine& machine, const NetWareSettings& settings)
    : machine_(machine), settings_(settings), attached_(!settings.attach_on_drive) {
  Pic& pic = machine_.pic();
  if (settings_.shell) {
    uint16_t largest = 0;
    // Memory is handed out in 16-byte paragraphs, so the size is rounded up: 33 bytes would take 3
    // paragraphs. A block_ of 0 means there are no tables, which WriteTables and the destructor
    // both test.
    if (machine_.memory().Allocate((kTablesSize + 15) / 16, 0xFFFF, &block_, &largest) != 0) {
      block_ = 0;
      settings_.shell = false;  // no room: the shell does not load
    } else {
      // The paragraph just before a DOS memory block is its control block, and the word at offset
      // 1 there names the owner. The block is made its own owner, so it isn't tied to a program's
      // PSP.
      machine_.arena().Write16((uint32_t{block_} - 1) * 16 + 1, block_);
      previous_21_ = pic.GetVector(0x21);
      pic.SetVector(0x21, {&NetWare::Int21, this});
    }
  }
  if (settings_.vlm) {
    previous_2f_ = pic.GetVector(0x2F);
    pic.SetVector(0x2F, {&NetWare::Int2F, this});
    machine_.RegisterFarEntry(kVlmEntry, &NetWare::VlmEntry, this);
  }
  if (settings_.attach_on_drive)
    machine_.files().SetRemoteSearchHook(&NetWare::DriveSearched, this);
  // This comes last because it needs the final block_ and attached_ values. Without the shell it
  // returns at once.
  WriteTables();
}

// A vector is put back only if it still points at this object. If a later handler has taken it
// over, restoring would cut that handler out. An interface that was never installed fails the same
// comparison, so its empty saved vector is not written.
NetWare::~NetWare() {
  Pic& pic = machine_.pic();
  if (pic.GetVector(0x21) == InterruptVector{&NetWare::Int21, this}) {
    pic.SetVector(0x21, previous_21_);
  }
  if (pic.GetVector(0x2F) == InterruptVector{&NetWare::Int2F, this}) {
    pic.SetVector(0x2F, previous_2f_);
  }
  if (settings_.vlm) machine_.UnregisterFarEntry(kVlmEntry);
  if (settings_.attach_on_drive) machine_.files().SetRemoteSearchHook(nullptr, nullptr);
  if (block_ != 0) machine_.memory().Free(block_);
}

// Rebuilds all three tables from zeros, so nothing from an earlier state survives. The block never
// moves, and pointers that Shell has already given to guest programs show the new contents.
void NetWare::WriteTables() {
  if (block_ == 0) return;
  Arena& arena = machine_.arena();
  const uint32_t base = uint32_t{block_} << 4;
  arena.Fill(base, 0, kTablesSize);
  if (attached_) {
    const uint32_t entry = base + kConnectionTableAt;
    arena.Write8(entry, kShellEntryInUse);
    arena.Write8(entry + 1, kShellConnection);
    // A connection entry starts with the in-use byte and the connection number; the 12-byte server
    // address follows at offset 2.
    for (int i = 0; i < 12; ++i) arena.Write8(entry + 2 + i, settings_.server[i]);
  }
  for (int d = 0; d < kShellDrives; ++d) {
    uint8_t flag = machine_.files().DriveValid(static_cast<uint8_t>(d)) ? kShellDriveLocal : 0;
    // A drive setting of 0 means that no NetWare drive is configured. Otherwise the letter becomes
    // a zero-based index, so F gives 5. The NetWare flag replaces the local one even before
    // attachment, while the drive's connection byte stays 0 until then.
    if (settings_.drive != 0 && d == settings_.drive - 'A') {
      flag = kShellDriveNetWare;
      if (attached_) arena.Write8(base + kDriveConnectionsAt + d, kShellConnection);
    }
    arena.Write8(base + kDriveFlagsAt + d, flag);
  }
}

void NetWare::Attach() {
  attached_ = true;
  WriteTables();
}

// Attaches on the first search of the configured drive; later searches find attached_ set and
// change nothing. The drive number is zero-based here, unlike the one-based number in the VLM
// drive status call.
void NetWare::DriveSearched(void* context, uint8_t drive) {
  auto* self = static_cast<NetWare*>(context);
  if (!self->attached_ && self->settings_.drive != 0 && drive == self->settings_.drive - 'A') {
    self->Attach();
  }
}

// Calls that Shell doesn't claim go to the handler that was there before, which keeps the ordinary
// DOS functions working.
void NetWare::Int21(void* context, Regs& r) {
  auto* self = static_cast<NetWare*>(context);
  if (!self->Shell(r)) Pic::Call(self->previous_21_, r);
}

// Returns true when the call has been answered and must not be chained. Functions identified by
// the whole of AX are tried first, then the two known by AH alone, whose AL is either ignored or
// carries the NCP function.
bool NetWare::Shell(Regs& r) {
  auto table = [&](uint16_t offset) {
    r.es = block_;
    r.si = offset;
  };
  switch (r.ax) {
    case kShellSetPreferred:
      // A number beyond the connection table is stored as 0, which means no preference.
      preferred_ = r.dl() <= kShellConnections ? r.dl() : 0;
      return true;
    case kShellPrimary:
      r.set_al(attached_ ? kShellConnection : 0);
      return true;
    case kShellDriveFlags:
      table(kDriveFlagsAt);
      return true;
    case kShellDriveConnections:
      table(kDriveConnectionsAt);
      return true;
    case kShellConnectionTable:
      table(kConnectionTableAt);
      return true;
    default:
      break;
  }
  if (r.ah() == kShellConnectionNumber) {
    const uint8_t station = attached_ ? kStation : 0;
    r.set_al(station);
    // The station number is also returned as two ASCII digits, tens in CL and units in CH. Station
    // 3 gives '0' and '3'; without an attachment AL is 0 and both digits are '0'.
    r.set_cl(static_cast<uint8_t>('0' + station / 10));
    r.set_ch(static_cast<uint8_t>('0' + station % 10));
    return true;
  }
  if (r.ah() != kShellNcpRequest) return false;
  // A preferred connection takes precedence over the default one. Since only connection 1 is
  // served, preferring another makes the following requests fail with kNcpBadRequest.
  const uint8_t connection = preferred_ != 0 ? preferred_ : (attached_ ? kShellConnection : 0);
  Arena& arena = machine_.arena();
  const uint8_t* request = arena.At(FarPtr{r.ds, r.si}, r.cx);
  uint8_t* reply_buffer = arena.At(FarPtr{r.es, r.di}, r.dx);
  if (!attached_ || connection != kShellConnection || request == nullptr ||
      reply_buffer == nullptr) {
    r.set_al(kNcpBadRequest);
    return true;
  }
  std::vector<uint8_t> reply;
  // The request is copied out before anything is written back, so the guest's request and reply
  // buffers may overlap. A reply longer than DX is cut to fit.
  const uint8_t code = Ncp(r.al(), std::vector<uint8_t>(request, request + r.cx), &reply);
  if (!reply.empty()) {
    std::memcpy(reply_buffer, reply.data(), std::min<size_t>(reply.size(), r.dx));
  }
  r.set_al(code);
  return true;
}

// Only the install check with BX equal to 0 is answered: AX becomes 0 and ES:BX gives the far
// address that leads to VlmEntry. Everything else is chained.
void NetWare::Int2F(void* context, Regs& r) {
  auto* self = static_cast<NetWare*>(context);
  if (r.ax == kVlmInstallCheck && r.bx == 0) {
    r.ax = 0;
    r.es = kVlmEntry.seg;
    r.bx = kVlmEntry.off;
    return;
  }
  Pic::Call(self->previous_2f_, r);
}

// The two selectors come on the stack, not in registers: the function word at SS:SP and the
// destination word above it. They are read but not popped here. The result of Vlm goes back in AX.
void NetWare::VlmEntry(void* context, Regs& r) {
  auto* self = static_cast<NetWare*>(context);
  const Arena& arena = self->machine_.arena();
  const uint32_t top = Linear(FarPtr{r.ss, r.sp});
  const uint16_t function = arena.Read16(top);
  const uint16_t destination = arena.Read16(top + 2);
  r.ax = self->Vlm(destination, function, r);
}

uint16_t NetWare::Vlm(uint16_t destination, uint16_t function, Regs& r) {
  const bool ours = attached_ && r.cx == kVlmFirstHandle;
  // Destination and function form one key, with the destination in the high byte, so destination
  // 0x40 with function 0x06 is looked up as 0x4006.
  switch ((destination << 8) | function) {
    case (kVlmDestInit << 8) | kVlmInitialise:
      return 0;
    case (kVlmDestRedirector << 8) | kVlmPrimaryConnection:
      r.cx = attached_ ? kVlmFirstHandle : 0;
      return 0;
    case (kVlmDestHandles << 8) | kVlmReserveHandle:
    case (kVlmDestConnections << 8) | kVlmConnectionInUse:
      return ours ? 0 : kNwErrBadConnection;
    case (kVlmDestConnections << 8) | kVlmConnectionCount:
      r.cx = attached_ ? 1 : 0;
      return 0;
    case (kVlmDestConnections << 8) | kVlmConnectionEntry:
      // Connections are listed from index 1, and as there is just one, any other index is refused.
      if (!attached_ || r.cx != 1) return kNwErrBadConnection;
      r.cx = kVlmFirstHandle;
      return 0;
    case (kVlmDestConnections << 8) | kVlmDriveStatus: {
      // DX counts drives from 1, so F is 6 here. Before attachment the drive is reported as not
      // being NetWare's.
      const bool netware = attached_ && settings_.drive != 0 && r.dx == settings_.drive - 'A' + 1;
      r.bx = netware ? kNwDriveNetWare : 0;
      r.cx = netware ? kVlmFirstHandle : 0;
      return 0;
    }
    case (kVlmDestRedirector << 8) | kVlmFirstNetworkDrive: {
      uint8_t* reply = machine_.arena().At(FarPtr{r.es, r.di}, kVlmDriveReplySize);
      if (settings_.drive == 0 || reply == nullptr) return kNwErrNoDrive;
      std::memset(reply, 0, kVlmDriveReplySize);
      reply[kVlmReplyDriveLetter] = static_cast<uint8_t>(settings_.drive);
      return 0;
    }
    case (kVlmDestTransport << 8) | kVlmNcpRequest: {
      if (!ours) return kNwErrBadConnection;
      std::vector<uint8_t> request, reply;
      if (!GatherFragments(FarPtr{r.ds, r.si}, &request)) return kNwErrServer + kNcpBadRequest;
      const uint8_t code = Ncp(r.bl(), request, &reply);
      // CX receives the number of reply bytes actually placed, which is 0 when Ncp refuses, since
      // it then leaves the reply empty.
      r.cx = static_cast<uint16_t>(ScatterFragments(FarPtr{r.es, r.di}, reply));
      return code == kNcpOk ? 0 : static_cast<uint16_t>(kNwErrServer + code);
    }
    default:
      return kVlmErrUnknownFunction;
  }
}

// Joins the scattered pieces of a request in list order. The list is a count word followed by
// entries holding offset, segment and size. Too many fragments or an unreachable one fails the
// whole request, and out may by then hold the earlier pieces.
bool NetWare::GatherFragments(FarPtr list, std::vector<uint8_t>* out) {
  Arena& arena = machine_.arena();
  const uint32_t at = Linear(list);
  const uint16_t count = arena.Read16(at);
  if (count > kVlmMaxFragments) return false;
  for (uint16_t i = 0; i < count; ++i) {
    const uint32_t d = at + 2 + i * kVlmFragmentSize;
    const FarPtr data{arena.Read16(d + 2), arena.Read16(d)};
    const uint16_t size = arena.Read16(d + 4);
    const uint8_t* bytes = arena.At(data, size);
    if (bytes == nullptr) return false;
    out->insert(out->end(), bytes, bytes + size);
  }
  return true;
}

// Spreads the reply over the fragments in order, filling each before going on. A 10-byte reply
// over fragments of 4 and 8 bytes puts down 4, then 6. Unlike GatherFragments, it clamps an
// oversized count and stops quietly at an unreachable fragment, so the result may be less than the
// reply's size.
size_t NetWare::ScatterFragments(FarPtr list, const std::vector<uint8_t>& bytes) {
  Arena& arena = machine_.arena();
  const uint32_t at = Linear(list);
  const uint16_t count = std::min(arena.Read16(at), kVlmMaxFragments);
  size_t done = 0;
  for (uint16_t i = 0; i < count && done < bytes.size(); ++i) {
    const uint32_t d = at + 2 + i * kVlmFragmentSize;
    const FarPtr data{arena.Read16(d + 2), arena.Read16(d)};
    const size_t n = std::min<size_t>(arena.Read16(d + 4), bytes.size() - done);
    uint8_t* into = arena.At(data, static_cast<uint32_t>(n));
    if (into == nullptr) break;
    std::memcpy(into, bytes.data() + done, n);
    done += n;
  }
  return done;
}

// Serves both interfaces. Every call is counted, refused ones included. When an override is set,
// its reply is returned for any function without looking at the request.
uint8_t NetWare::Ncp(uint8_t function, const std::vector<uint8_t>& request,
                     std::vector<uint8_t>* reply) {
  ++ncp_requests_;
  if (override_) {
    *reply = override_reply_;
    return kNcpOk;
  }
  NcpPropertyRequest asked{};
  if (function != kNcpFunctionBindery ||
      !NcpDecodePropertyRequest(request.data(), request.size(), &asked)) {
    return kNcpBadRequest;
  }
  const std::string object(asked.object, asked.object_length);
  const std::string property(asked.property, asked.property_length);
  bool object_known = false;
  for (const NetWareProperty& p : settings_.bindery) {
    if (p.object_type != asked.object_type || p.object != object) continue;
    // Remembering that the object matched lets the final return tell a missing property from a
    // missing object. The scan goes on, as each property of an object is an entry of its own.
    object_known = true;
    if (p.property != property) continue;
    const size_t from = (size_t{asked.segment} - 1) * kNcpPropertySegmentSize;
    // Segments count from 1, so segment 2 starts one segment size into the value. Segment 0 would
    // wrap the subtraction above, and is refused before from is used. Segment 1 is allowed even
    // for an empty value and yields a zero-filled segment.
    if (asked.segment == 0 || (from > 0 && from >= p.value.size())) return kNcpNoSuchSegment;
    NcpPropertyReply answer{};
    const size_t n = std::min<size_t>(kNcpPropertySegmentSize, p.value.size() - from);
    std::memcpy(answer.value, p.value.data() + from, n);
    answer.more_segments = p.value.size() > from + kNcpPropertySegmentSize ? 0xFF : 0;
    reply->resize(kNcpPropertyReplySize);
    NcpEncodePropertyReply(answer, reply->data());
    return kNcpOk;
  }
  return object_known ? kNcpNoSuchProperty : kNcpNoSuchObject;
}

}  // namespace machine
