/*
 * Finds a master browser by datagrams and asks it for the address of a name or for a list of
 * names. Both requests first locate the master, which is kept in the core once found, then drain
 * old datagrams, send, and wait in one shared receive loop that filters by sender and command. All
 * traffic goes through the core's carrier, and results are 16-bit statuses with 0 for success. The
 * address table is a separate helper that walks a primary address and its alternates with a stored
 * position.
 */
#include "net/browsercore.h"

#include <cstring>

#include "engine/timing.h"
#include "engine/vntclib.h"
#include "net/resolver.h"

namespace {

// The smallest datagram each awaited reply can be read from.
uint16_t MinimumSize(uint8_t command) {
  switch (command) {
    case BRWCMD_LOCATE_MASTER_REPLY:
      return kBrowserLocateReplyMinSize;
    case BRWCMD_ENUMERATE_REPLY:
      return kBrowserEnumerateReplyMinSize;
    case BRWCMD_NAME_QUERY_REPLY:
      return kBrowserNameQueryReplyMinSize;
    default:
      // Other commands, the master check reply among them, need no more than a header.
      return kBrowserHeaderSize;
  }
}

bool FromExpected(BrowserCore* core, const BrowserSenders* expected, const BrowserAddress& from,
                  bool from_known) {
  // A null list accepts any sender, as after a broadcast; a list with a count of 0 accepts none.
  if (expected == nullptr) return true;
  if (!from_known) return false;  // nothing tells where it came from: it cannot be trusted
  for (int i = 0; i < expected->count; ++i) {
    if (core->carrier->same_address(core->carrier->context, expected->addresses[i], from)) {
      return true;
    }
  }
  return false;
}

BrowserAddress Zero() {
  BrowserAddress a;
  std::memset(&a, 0, sizeof(a));
  return a;
}

// Changes the text in place and touches only a to z, so the result does not depend on the locale.
void ToUpper(char* s) {
  for (; *s != '\0'; ++s) {
    if (*s >= 'a' && *s <= 'z') *s = static_cast<char>(*s - 'a' + 'A');
  }
}

// Sends the name query to the master browser and waits for the reply's address data.
uint16_t BrowserQuery(BrowserCore* core, const char* name, uint16_t name_length,
                      uint16_t query_type, const uint8_t* payload, uint16_t payload_length,
                      bool use_alternate, uint8_t* data) {
  BrowserAddress master;
  // After the first success this is answered from the core, so a retried query goes to the same
  // master without locating it again.
  uint16_t status =
      FrameBrowserLocateMaster(core, use_alternate ? kBrowserLocateAlternate : 0, &master);
  if (status != 0) return status;
  uint8_t request[kBrowserMaxDatagram];
  uint16_t length = 0;
  const BrowserNameQuery query = {name, name_length, query_type, payload, payload_length};
  if (!BrowserEncodeNameQuery(query, request, sizeof(request), &length)) {
    return BRWSTATUS_BAD_PARAMETER;
  }
  // Late replies to an earlier request are dropped before sending; otherwise one could be taken
  // for the answer to this query.
  FrameBrowserDrain(core);
  status = FrameBrowserSendTo(core, master, request, length);
  if (status != 0) return status;
  uint8_t reply[kBrowserMaxDatagram];
  uint16_t reply_length = 0;
  BrowserAddress sender;
  const BrowserSenders from = {&master, 1};
  status = FrameBrowserReceive(core, BRWCMD_NAME_QUERY_REPLY, &from, reply, sizeof(reply),
                               &reply_length, &sender);
  // A timeout is passed up unchanged, since the caller repeats the query on that status alone.
  if (status != 0) return status;
  BrowserNameQueryReply decoded;
  if (!BrowserDecodeNameQueryReply(reply, reply_length, &decoded) ||
      decoded.data_in_datagram < kBrowserReplyDataUsed) {
    // No whole address in the reply: nothing to connect to.
    return BRWSTATUS_UNREACHABLE;
  }
  std::memcpy(data, decoded.data, kBrowserReplyDataUsed);
  return 0;
}

}  // namespace

bool BrowserTableFill(BrowserAddressTable* table, const char* primary, const char* list,
                      BrowserConvert convert, void* context) {
  std::memset(table, 0, sizeof(*table));
  // No primary address is not a failure: the table stays zeroed and invalid, and First and Next
  // then report unreachable.
  if (primary == nullptr || strnlen(primary, kBrowserAddressTextSize) == 0) return true;
  // The primary must convert. On failure the table is left invalid, even if the list holds usable
  // addresses.
  if (!convert(context, primary, &table->entries[0])) return false;
  table->entry_valid[0] = true;
  table->valid = true;
  if (list == nullptr) return true;
  // The list is a block of fixed-size text slots, kBrowserMaxTargets of them. Slot 0 is skipped
  // because the primary holds entry 0.
  for (int i = 1; i < kBrowserMaxTargets; ++i) {
    char slot[kBrowserAddressTextSize];
    std::memcpy(slot, list + i * kBrowserAddressTextSize, kBrowserAddressTextSize);
    // A slot filled to its last byte has no terminator of its own, so the copy gets one.
    slot[kBrowserAddressTextSize - 1] = '\0';
    // An alternate that is empty or does not convert leaves a gap, which Next steps over; it does
    // not fail the fill.
    table->entry_valid[i] = slot[0] != '\0' && convert(context, slot, &table->entries[i]);
  }
  return true;
}

// Rewinds the position as well as giving the primary, so a walk starts here and goes on with Next.
uint16_t BrowserTableFirst(BrowserAddressTable* table, BrowserAddress* address) {
  if (!table->valid) return BRWSTATUS_UNREACHABLE;
  table->last = 0;
  *address = table->entries[0];
  return 0;
}

uint16_t BrowserTableNext(BrowserAddressTable* table, BrowserAddress* address) {
  if (!table->valid) return BRWSTATUS_UNREACHABLE;
  // With entries 0 and 2 valid, First gives 0 and Next moves past 1 to give 2. At the end the
  // position stays on the last slot, so further calls keep reporting unreachable until First is
  // called.
  while (table->last + 1 < kBrowserMaxTargets) {
    ++table->last;
    if (table->entry_valid[table->last]) {
      *address = table->entries[table->last];
      return 0;
    }
  }
  return BRWSTATUS_UNREACHABLE;
}

uint16_t FrameBrowserReceive(BrowserCore* core, uint8_t command, const BrowserSenders* from,
                             uint8_t* buffer, uint16_t size, uint16_t* length,
                             BrowserAddress* sender) {
  BrowserCarrier* carrier = core->carrier;
  // The wait is counted in empty polls: a timeout of ten intervals allows ten. A timeout shorter
  // than one interval allows none, and the call returns a timeout without reading.
  const uint16_t attempts = core->timeout / kBrowserPollIntervalMs;
  uint16_t empty = 0;
  uint16_t drops = 0;
  uint8_t datagram[kBrowserMaxDatagram];
  // Polls that find nothing use up the budget; unwanted datagrams do not refill it, and only so
  // many of them are read in one wait.
  while (empty < attempts && drops < kBrowserMaxDropsPerWait) {
    uint16_t count = 0;
    BrowserAddress reported = Zero();
    bool known = false;
    const uint16_t status =
        carrier->receive(carrier->context, datagram, sizeof(datagram), &count, &reported, &known);
    // A carrier failure ends the wait at once and is not counted as an empty poll.
    if (status != 0) return status;
    if (count == 0) {
      ++empty;
      UtilDelayMs(kBrowserPollIntervalMs);
      continue;
    }
    // Keeps the decoders and the copy below inside the local buffer if the carrier reports more
    // than it could store.
    if (count > sizeof(datagram)) count = sizeof(datagram);
    BrowserPacketHeader header;
    // The sender is checked before the command, so an error datagram from an unexpected address
    // cannot end the wait either.
    if (!BrowserDecodeHeader(datagram, count, &header) ||
        !FromExpected(core, from, reported, known)) {
      ++drops;
      continue;
    }
    // An error from an accepted sender stands in for the awaited reply, and its status becomes the
    // result of the call.
    if (header.command == BRWCMD_ERROR) {
      BrowserError error;
      // A status of 0 would read as success: such a datagram is not taken.
      if (!BrowserDecodeError(datagram, count, &error) || error.status == 0) {
        ++drops;
        continue;
      }
      return error.status;
    }
    // Some other command, or the right one cut too short to decode, counts as a drop and the wait
    // goes on.
    if (header.command != command || count < MinimumSize(command)) {
      ++drops;
      continue;
    }
    // The address in the header is preferred; when it is zero, the one the carrier reported is
    // used, and zero when there is none.
    if (sender != nullptr) {
      *sender = BrowserAddressIsZero(header.sender) ? (known ? reported : Zero()) : header.sender;
    }
    // A reply larger than the caller's buffer is cut, and length gives the bytes copied, not the
    // size received.
    const uint16_t copied = count < size ? count : size;
    if (buffer != nullptr) std::memcpy(buffer, datagram, copied);
    if (length != nullptr) *length = copied;
    return 0;
  }
  return BRWSTATUS_TIMEOUT;
}

uint16_t FrameBrowserSendTo(BrowserCore* core, const BrowserAddress& to, uint8_t* data,
                            uint16_t length) {
  // The address field at byte 8 is cleared in the caller's own buffer before the send, so anything
  // shorter than a header is refused first.
  if (length < kBrowserHeaderSize) return BRWSTATUS_BAD_PARAMETER;
  std::memset(data + 8, 0, kBrowserAddressSize);
  return core->carrier->send_to(core->carrier->context, to, data, length);
}

uint16_t FrameBrowserSendAll(BrowserCore* core, uint8_t* data, uint16_t length) {
  if (length < kBrowserHeaderSize) return BRWSTATUS_BAD_PARAMETER;
  std::memset(data + 8, 0, kBrowserAddressSize);
  return core->carrier->broadcast(core->carrier->context, data, length);
}

uint16_t FrameBrowserSendWake(BrowserCore* core) {
  uint8_t wake[kBrowserWakeSize];
  uint16_t length = 0;
  BrowserEncodeWake(nullptr, wake, sizeof(wake), &length);
  return FrameBrowserSendAll(core, wake, length);
}

// Reads until the carrier has nothing left. A carrier error also ends the drain and is not
// reported to the caller.
void FrameBrowserDrain(BrowserCore* core) {
  BrowserCarrier* carrier = core->carrier;
  uint8_t datagram[kBrowserMaxDatagram];
  // Bounded like a wait: a flood cannot hold the drain either.
  for (uint16_t i = 0; i < kBrowserMaxDropsPerWait; ++i) {
    uint16_t count = 0;
    BrowserAddress from;
    bool known = false;
    if (carrier->receive(carrier->context, datagram, sizeof(datagram), &count, &from, &known) !=
            0 ||
        count == 0) {
      return;
    }
  }
}

uint16_t FrameBrowserLocateMaster(BrowserCore* core, uint16_t flags, BrowserAddress* master) {
  // A master already found is returned without any traffic, whatever the flags.
  if (core->master_valid) {
    *master = core->master;
    return 0;
  }
  BrowserCarrier* carrier = core->carrier;
  // Stays true until a wait for the locate reply times out; later passes then use a broadcast
  // instead of the configured addresses.
  bool configured = true;
  bool wake_sent = false;
  // Each pass sends one round of requests and waits for one reply. A retry count of 0 sends
  // nothing and reports unreachable.
  for (uint16_t pass = 0; pass < core->retry; ++pass) {
    uint8_t request[kBrowserLocateMasterSize];
    uint16_t length = 0;
    BrowserAddress targets[kBrowserMaxTargets];
    BrowserSenders expected = {targets, 0};
    bool broadcast = true;
    if (configured && carrier->first_address(carrier->context, &targets[0]) == 0) {
      broadcast = false;
      BrowserEncodeLocateMaster({flags}, request, sizeof(request), &length);
      // Drained once, before the first send: draining between the sends could throw away a reply
      // from an address already asked.
      FrameBrowserDrain(core);
      uint16_t status = FrameBrowserSendTo(core, targets[0], request, length);
      if (status != 0) return status;
      expected.count = 1;
      // The next address is written just past the counted ones and counted only after its send
      // succeeds, so expected covers exactly the addresses asked.
      while (expected.count < kBrowserMaxTargets &&
             carrier->next_alternate(carrier->context, &targets[expected.count]) == 0) {
        status = FrameBrowserSendTo(core, targets[expected.count], request, length);
        if (status != 0) return status;
        ++expected.count;
      }
    } else if (!carrier->no_broadcast) {
      BrowserEncodeLocateMaster({static_cast<uint16_t>(flags | kBrowserLocateBroadcast)}, request,
                                sizeof(request), &length);
      FrameBrowserDrain(core);
      const uint16_t status = FrameBrowserSendAll(core, request, length);
      if (status != 0) return status;
    }
    // A broadcast may be answered by anyone; a request to the configured addresses only by
    // them. A pass that sent nothing (broadcasts are off) still waits for the configured ones.
    const BrowserSenders* from = &expected;
    if (broadcast && !carrier->no_broadcast) {
      // Null makes the receive accept any sender.
      from = nullptr;
    } else if (broadcast && carrier->first_address(carrier->context, &targets[0]) == 0) {
      // Rebuilds the list of expected senders without sending, so that a late answer to an earlier
      // pass is still accepted.
      expected.count = 1;
      while (expected.count < kBrowserMaxTargets &&
             carrier->next_alternate(carrier->context, &targets[expected.count]) == 0) {
        ++expected.count;
      }
    }
    uint8_t reply[kBrowserMaxDatagram];
    uint16_t reply_length = 0;
    BrowserAddress sender;
    uint16_t status = FrameBrowserReceive(core, BRWCMD_LOCATE_MASTER_REPLY, from, reply,
                                          sizeof(reply), &reply_length, &sender);
    if (status == BRWSTATUS_TIMEOUT) {
      // Silence uses up the pass and turns the next one to broadcasting.
      configured = false;
      continue;
    }
    if (status != 0) return status;
    BrowserLocateMasterReply located;
    // A reply that does not decode also costs a pass, but leaves the configured addresses in use.
    if (!BrowserDecodeLocateMasterReply(reply, reply_length, &located)) continue;
    // A master that answered for itself has shown it is reachable and needs no check.
    if (carrier->same_address(carrier->context, sender, located.master)) {
      core->master = located.master;
      core->master_valid = true;
      *master = core->master;
      return 0;
    }
    // The reply came from another browser that only names the master. The named address must
    // answer a check itself before it is kept, or later queries could go to a master that is gone.
    uint8_t check[kBrowserMasterCheckSize];
    BrowserEncodeMasterCheck(check, sizeof(check), &length);
    status = FrameBrowserSendTo(core, located.master, check, length);
    if (status != 0) return status;
    const BrowserSenders from_master = {&located.master, 1};
    status = FrameBrowserReceive(core, BRWCMD_MASTER_CHECK_REPLY, &from_master, reply,
                                 sizeof(reply), &reply_length, nullptr);
    if (status == 0) {
      core->master = located.master;
      core->master_valid = true;
      *master = core->master;
      return 0;
    }
    if (status != BRWSTATUS_TIMEOUT) return status;
    // The named master is silent. One wake is broadcast per call, followed by a pause before the
    // next pass asks again; its result is ignored because that pass runs either way.
    if (!wake_sent) {
      wake_sent = true;
      FrameBrowserSendWake(core);
      UtilDelayMs(kBrowserWakeDelayMs);
    }
  }
  return BRWSTATUS_UNREACHABLE;
}

uint16_t FrameNrQueryName(BrowserCore* core, char* name, const char* client_name,
                          bool use_alternate, BrowserAddress* answer) {
  // Looking one character past the limit tells a name that is too long from one that just fits,
  // without reading further.
  const size_t name_length = strnlen(name, kBrowserMaxName + 1);
  if (name_length == 0) return BRWSTATUS_BAD_PARAMETER;
  if (name_length > kBrowserMaxName) return BRWSTATUS_BAD_PARAMETER;
  // The caller's buffer is changed: the name stays in upper case after the call.
  ToUpper(name);
  BrowserCarrier* carrier = core->carrier;
  // Text with a colon is taken as an address and goes straight to the carrier; no browser is
  // asked.
  if (std::strchr(name, ':') != nullptr) {
    return carrier->text_to_address(carrier->context, name, true, answer) ? 0
                                                                          : BRWSTATUS_UNREACHABLE;
  }
  const size_t client_length = client_name == nullptr ? 0 : strnlen(client_name, 20);
  // Four fixed bytes, the client name cut to 20 characters, and a NUL: a client name of 3
  // characters gives 4 + 3 + 1 = 8 bytes.
  const uint16_t payload_length = static_cast<uint16_t>(4 + client_length + 1);
  auto* payload = static_cast<uint8_t*>(core->clib->ClibMalloc(payload_length));
  if (payload == nullptr) return BRWSTATUS_UNREACHABLE;
  payload[0] = 1;
  payload[1] = 0;
  payload[2] = 4;
  payload[3] = 0;
  if (client_length > 0) std::memcpy(payload + 4, client_name, client_length);
  payload[4 + client_length] = 0;
  const uint16_t query_type = use_alternate ? BRWQUERY_ALTERNATE_ADDRESS : BRWQUERY_ADDRESS;
  uint8_t data[kBrowserReplyDataUsed];
  // Starting as a timeout lets the loop run. Only a timeout is retried; any other status, success
  // included, ends it.
  uint16_t status = BRWSTATUS_TIMEOUT;
  for (uint16_t i = 0; i < core->retry && status == BRWSTATUS_TIMEOUT; ++i) {
    status = BrowserQuery(core, name, static_cast<uint16_t>(name_length), query_type, payload,
                          payload_length, use_alternate, data);
  }
  core->clib->ClibFree(payload);
  // When the browser gives no address, the carrier may still resolve the name by itself. If it
  // cannot, the browser's status is returned, not the carrier's.
  if (status != 0) {
    return carrier->text_to_address(carrier->context, name, false, answer) ? 0 : status;
  }
  *answer = BrowserGetAddress(data + kBrowserReplySkip);
  return 0;
}

namespace {

// The names collected from the reply parts, in a heap block of the core's C library.
struct Collected {
  // Allocates and frees the block, so it must outlive this object.
  const VntClib* clib;
  uint8_t* data = nullptr;
  uint32_t used = 0;
  uint32_t room = 0;

  // Frees the block on every return path of the enumeration, failures included.
  ~Collected() {
    if (data != nullptr) clib->ClibFree(data);
  }
  // Grows to the new total plus one byte whenever the block is too small.
  bool Append(const uint8_t* bytes, uint32_t n) {
    // The cap counts one byte beyond the data and is checked before the size is narrowed to 16
    // bits for the allocator. On failure the names already held are kept.
    if (used + n + 1 > kBrowserEnumMaxList) return false;
    if (used + n > room) {
      auto* grown = static_cast<uint8_t*>(clib->ClibMalloc(static_cast<uint16_t>(used + n + 1)));
      if (grown == nullptr) return false;
      if (used > 0) std::memcpy(grown, data, used);
      if (data != nullptr) clib->ClibFree(data);
      data = grown;
      // With 10 bytes held and 5 added to a full block, the new one has room for 16, so the
      // closing NUL later fits without another allocation.
      room = used + n + 1;
    }
    if (n > 0) std::memcpy(data + used, bytes, n);
    used += n;
    return true;
  }
  // Leaves an empty, reusable collection, so a restarted enumeration does not add the same names
  // twice.
  void Reset() {
    if (data != nullptr) clib->ClibFree(data);
    data = nullptr;
    used = room = 0;
  }
};

// Reads and drops the master's datagrams until a wait finds none: 0, or a carrier error.
uint16_t DropUntilQuiet(BrowserCore* core, const BrowserSenders* from) {
  uint8_t datagram[kBrowserMaxDatagram];
  uint16_t length = 0;
  for (uint16_t i = 0; i < kBrowserMaxDropsPerWait; ++i) {
    const uint16_t status = FrameBrowserReceive(core, BRWCMD_ENUMERATE_REPLY, from, datagram,
                                                sizeof(datagram), &length, nullptr);
    // Here a timeout is the wanted outcome: a whole wait has passed without another part.
    if (status == BRWSTATUS_TIMEOUT) return 0;
    // An error datagram from the master ends the dropping too, and its status is passed on.
    if (status != 0) return status;
  }
  return 0;
}

// One request and its reply set. 0 with the names collected and the last reply's version, a
// browser status, or BRWSTATUS_BAD_SEQUENCE when a part came out of order (what was pending
// has been dropped).
uint16_t EnumerateOnce(BrowserCore* core, const BrowserAddress& master, uint16_t kind,
                       uint16_t request_type, Collected* names, uint8_t* version) {
  uint8_t request[kBrowserEnumerateSize];
  uint16_t length = 0;
  BrowserEncodeEnumerate({kind, request_type}, request, sizeof(request), &length);
  FrameBrowserDrain(core);
  uint16_t status = FrameBrowserSendTo(core, master, request, length);
  if (status != 0) return status;
  const BrowserSenders from = {&master, 1};
  // Parts must arrive numbered 0, 1, 2 and so on. If part 2 follows part 0, parts is 1, the
  // numbers differ and the whole set is given up.
  for (uint16_t parts = 0;; ++parts) {
    uint8_t reply[kBrowserMaxDatagram];
    status = FrameBrowserReceive(core, BRWCMD_ENUMERATE_REPLY, &from, reply, sizeof(reply), &length,
                                 nullptr);
    // A timeout in the middle of a set is returned as it is; the names collected so far remain for
    // the caller to discard.
    if (status != 0) return status;
    BrowserEnumerateReply part;
    if (!BrowserDecodeEnumerateReply(reply, length, &part) || part.part != parts) {
      // The rest of the broken set is read away first, so that its parts do not mix with the
      // replies to a repeated request.
      status = DropUntilQuiet(core, &from);
      return status != 0 ? status : BRWSTATUS_BAD_SEQUENCE;
    }
    if (!names->Append(part.data, part.data_length)) return BRWSTATUS_NO_MEMORY;
    // Only a part with this flag ends the set. The version is byte 2 of that last datagram.
    if ((part.flags & kBrowserEnumLastPart) != 0) {
      *version = reply[2];
      return 0;
    }
  }
}

}  // namespace

uint16_t FrameNeEnumerate(BrowserCore* core, uint16_t kind, uint16_t request_type,
                          bool use_alternate, uint8_t* result, uint16_t* size) {
  BrowserAddress master;
  uint16_t status =
      FrameBrowserLocateMaster(core, use_alternate ? kBrowserLocateAlternate : 0, &master);
  if (status != 0) return status;
  Collected names{core->clib};
  uint8_t version = 0;
  // Starting as a bad sequence lets the loop run. It makes one attempt plus up to
  // kBrowserEnumRestarts more, and only for parts out of order; other failures return at once.
  status = BRWSTATUS_BAD_SEQUENCE;
  for (int attempt = 0; attempt <= kBrowserEnumRestarts && status == BRWSTATUS_BAD_SEQUENCE;
       ++attempt) {
    names.Reset();
    status = EnumerateOnce(core, master, kind, request_type, &names, &version);
  }
  if (status != 0) return status;
  // An old browser answers a request for published applications with something else.
  constexpr uint16_t kApplicationsBit = 0x20;
  const bool old_answer =
      version < 2 && request_type == kBrowserEnumRequestType && (kind & kApplicationsBit) != 0;
  // The names of such an answer are discarded, and the caller gets an empty list with success.
  if (old_answer) names.Reset();
  // Two names stored as A, NUL, B, NUL take 4 bytes and grow to 5; an empty list becomes 2 bytes.
  static const uint8_t kEnd[2] = {0, 0};
  // An empty list is one NUL; every list ends with one more.
  if (!names.Append(kEnd, names.used == 0 ? 2 : 1)) return BRWSTATUS_NO_MEMORY;
  // When the list does not fit, size is set to the bytes needed and result is left untouched, so
  // the caller can repeat the call with a larger buffer.
  if (names.used > *size) {
    *size = static_cast<uint16_t>(names.used);
    return ERR_BUFFER_TOO_SMALL;
  }
  std::memcpy(result, names.data, names.used);
  *size = static_cast<uint16_t>(names.used);
  return 0;
}
