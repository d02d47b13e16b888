/*
 * Reaches the browser through NetBIOS datagrams, behind the function table that NbCarrierInit
 * fills with `nb` as its context. Open builds the address table, has ChooseLana find an adapter by
 * sending a master check and waiting for an answer, then posts the receives on that adapter.
 * Receive polls those NCBs and posts each finished one again, while SendTo and Broadcast share a
 * single send NCB. Close cancels what Open posted. A command byte of 0 marks an NCB with nothing
 * to cancel.
 */
#include "net/nbcarrier.h"

#include <cstring>

#include "engine/timing.h"

namespace {

NbCarrier* Self(void* context) {
  return static_cast<NbCarrier*>(context);
}

char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The name of a browser address of this family (its 16 bytes after the kind word).
const uint8_t* NameOf(const BrowserAddress& a) {
  return a.body + 2;
}

void GroupWireName(uint8_t* wire) {
  NbWireName(reinterpret_cast<const uint8_t*>(kNbBrowserGroup), wire);
}

// The converter in the shape BrowserTableFill takes; Convert does the same work for the carrier's
// own table.
bool ConvertName(void*, const char* text, BrowserAddress* address) {
  return NbTextToAddress(text, address);
}

// Posts a receive-datagram NCB for the permanent node name; true when it runs.
bool PostReceive(Ncb* n, uint8_t lana, uint8_t* data, uint16_t size) {
  NcbClear(n);
  n->command = NCB_RECEIVE_DATAGRAM_NO_WAIT;
  n->lana = lana;
  n->name_number = kNcbPermanentName;
  if (!NcbSetBuffer(n, data, size)) return false;
  // Anything but 0FFh counts as not posted, even a command that ended at once.
  return NcbSubmit(n) == kNcbRunning;
}

// Sends a datagram to the wire-form name on the LANA: 0, or 5 when NetBIOS refuses.
uint16_t SendDatagram(NbCarrier* nb, uint8_t lana, const uint8_t* wire, const uint8_t* data,
                      uint16_t length) {
  if (length > sizeof(nb->send_data)) return BRWSTATUS_IO_ERROR;
  // The copy puts the datagram where NetBIOS can read it: the caller's bytes may be on the stack,
  // as the master check in ChooseLana is.
  std::memcpy(nb->send_data, data, length);
  Ncb* n = &nb->send;
  NcbClear(n);
  n->command = NCB_SEND_DATAGRAM;
  n->lana = lana;
  n->name_number = kNcbPermanentName;
  std::memcpy(n->call_name, wire, kNcbNameSize);
  if (!NcbSetBuffer(n, nb->send_data, length)) return BRWSTATUS_IO_ERROR;
  return NcbSubmit(n) == kNcbOk ? 0 : BRWSTATUS_IO_ERROR;
}

// Works on a partly posted array too, because entries never posted still have command 0. Clearing
// each one afterwards makes a second call harmless.
void CancelAll(NbCarrier* nb, Ncb* ncbs, int count) {
  for (int i = 0; i < count; ++i) {
    if (ncbs[i].command != 0) NcbCancel(&nb->control, &ncbs[i]);
    NcbClear(&ncbs[i]);
  }
}

// The LANA on which a browser answers, starting at the one handed in: 0 with it in `chosen`, or
// 24 when NetBIOS or every browser is missing.
uint16_t ChooseLana(NbCarrier* nb) {
  if (!NcbPresent()) return BRWSTATUS_NO_NETBIOS;
  // A LANA word above 7 starts the search at 0. With 3 handed in, the order is 3, 4, 5, 6, 7, 0,
  // 1, 2.
  const uint16_t start = *nb->lana > kNbCarrierLanas - 1 ? 0 : *nb->lana;
  bool candidate[kNbCarrierLanas] = {};
  int candidates = 0;
  for (int i = 0; i < kNbCarrierLanas; ++i) {
    const uint8_t lana = static_cast<uint8_t>((start + i) % kNbCarrierLanas);
    Ncb* probe = &nb->probes[lana];
    NcbClear(probe);
    probe->command = NCB_PROBE;
    probe->lana = lana;
    // "Invalid command" is the answer wanted here: it shows that an adapter serves this LANA. The
    // same NCB then becomes the receive that waits for the browser.
    if (NcbSubmit(probe) != kNcbInvalidCommand) continue;
    if (!PostReceive(probe, lana, nb->probe_data[lana], kNbCarrierProbeSize)) {
      NcbClear(probe);
      continue;
    }
    candidate[lana] = true;
    ++candidates;
  }
  if (candidates == 0) return BRWSTATUS_NO_NETBIOS;
  uint8_t check[kBrowserMasterCheckSize];
  uint16_t check_length = 0;
  BrowserEncodeMasterCheck(check, sizeof(check), &check_length);
  uint8_t to[kNcbNameSize];
  if (nb->table.valid) {
    NbWireName(NameOf(nb->table.entries[0]), to);
  } else {
    GroupWireName(to);
  }
  int chosen = -1;
  // Rounded down to whole poll intervals. This is the wait of one pass, so a full search takes up
  // to three times as long.
  const uint16_t polls = *nb->timeout / kBrowserPollIntervalMs;
  for (int pass = 0; pass < kNbCarrierPasses && chosen < 0; ++pass) {
    for (int i = 0; i < kNbCarrierLanas; ++i) {
      const uint8_t lana = static_cast<uint8_t>((start + i) % kNbCarrierLanas);
      // A LANA that refuses the send is out for the remaining passes too. Its receive stays posted
      // until CancelAll below.
      if (candidate[lana] && SendDatagram(nb, lana, to, check, check_length) != 0) {
        candidate[lana] = false;
      }
    }
    for (uint16_t poll = 0; poll < polls && chosen < 0; ++poll) {
      for (int i = 0; i < kNbCarrierLanas && chosen < 0; ++i) {
        const uint8_t lana = static_cast<uint8_t>((start + i) % kNbCarrierLanas);
        Ncb* probe = &nb->probes[lana];
        // Receives stay posted from pass to pass, so a late answer to an earlier check still
        // counts. When several have finished, the first in search order wins.
        if (!candidate[lana] || probe->complete == kNcbRunning) continue;
        // A browser that was asked by name answers from that name; anything else is posted for
        // again.
        const bool answered =
            (probe->return_code == kNcbOk || probe->return_code == kNcbIncomplete) &&
            (!nb->table.valid || std::memcmp(probe->call_name, to, kNcbNameSize) == 0);
        if (answered) {
          chosen = lana;
        } else if (!PostReceive(probe, lana, nb->probe_data[lana], kNbCarrierProbeSize)) {
          candidate[lana] = false;
          // Leaves command 0, so that CancelAll skips this NCB.
          NcbClear(probe);
        }
      }
      if (chosen < 0) UtilDelayMs(kBrowserPollIntervalMs);
    }
  }
  // Must come before Open posts its own receives: a probe still waiting on the chosen LANA could
  // take a datagram meant for them.
  CancelAll(nb, nb->probes, kNbCarrierLanas);
  if (chosen < 0) return BRWSTATUS_NO_NETBIOS;
  nb->chosen = static_cast<uint8_t>(chosen);
  *nb->lana = nb->chosen;
  return 0;
}

uint16_t Open(void* context) {
  NbCarrier* nb = Self(context);
  nb->next_receive = 0;
  if (!BrowserTableFill(&nb->table, nb->primary, nb->list, ConvertName, nullptr)) {
    nb->carrier->no_broadcast = false;
    return BRWSTATUS_UNREACHABLE;
  }
  // With configured addresses, ChooseLana also asks the first entry by name instead of the group.
  nb->carrier->no_broadcast = nb->table.valid;
  const uint16_t status = ChooseLana(nb);
  if (status != 0) return status;
  for (int i = 0; i < kNbCarrierReceives; ++i) {
    if (!PostReceive(&nb->receives[i], nb->chosen, nb->receive_data[i], kNbCarrierDatagram)) {
      // `open` is still false here, so Close would not cancel the receives already posted.
      CancelAll(nb, nb->receives, kNbCarrierReceives);
      return BRWSTATUS_UNREACHABLE;
    }
  }
  nb->open = true;
  return 0;
}

void Close(void* context) {
  NbCarrier* nb = Self(context);
  if (nb->open) CancelAll(nb, nb->receives, kNbCarrierReceives);
  nb->open = false;
}

// The next finished receive, in the order they were posted (each is posted again at the end of
// the line): its datagram, then it is posted again.
uint16_t Receive(void* context, uint8_t* buffer, uint16_t size, uint16_t* count,
                 BrowserAddress* from, bool* from_known) {
  NbCarrier* nb = Self(context);
  *count = 0;
  *from_known = false;
  // A status of 0 with `*count` 0 means that nothing has arrived yet.
  if (!nb->open) return BRWSTATUS_IO_ERROR;
  for (int k = 0; k < kNbCarrierReceives; ++k) {
    const int i = (nb->next_receive + k) % kNbCarrierReceives;
    Ncb* n = &nb->receives[i];
    if (n->complete == kNcbRunning) continue;
    nb->next_receive = (i + 1) % kNbCarrierReceives;
    // The code, length, data and sender must be taken before PostReceive, which clears the NCB and
    // hands the buffer back to NetBIOS.
    const uint8_t code = n->return_code;
    uint16_t length = n->length < kNbCarrierDatagram ? n->length : kNbCarrierDatagram;
    // A datagram longer than the caller's buffer is cut: 300 bytes into a `size` of 256 gives a
    // count of 256.
    if (length > size) length = size;
    if (code == kNcbOk) {
      std::memcpy(buffer, nb->receive_data[i], length);
      *count = length;
      std::memset(from, 0, sizeof(*from));
      from->family = BRWADDR_NETBIOS;
      // The sender's name arrives already padded; NbWireName maps such a name onto the same wire
      // form, so Same can match it with a configured address.
      std::memcpy(from->body + 2, n->call_name, kNcbNameSize);
      *from_known = true;
    }
    const bool posted = PostReceive(n, nb->chosen, nb->receive_data[i], kNbCarrierDatagram);
    if (code != kNcbOk || !posted) return BRWSTATUS_IO_ERROR;
    return 0;
  }
  return 0;
}

uint16_t SendTo(void* context, const BrowserAddress& to, const uint8_t* data, uint16_t length) {
  NbCarrier* nb = Self(context);
  if (to.family != BRWADDR_NETBIOS) return BRWSTATUS_IO_ERROR;
  uint8_t wire[kNcbNameSize];
  NbWireName(NameOf(to), wire);
  return SendDatagram(nb, nb->chosen, wire, data, length);
}

uint16_t Broadcast(void* context, const uint8_t* data, uint16_t length) {
  NbCarrier* nb = Self(context);
  uint8_t wire[kNcbNameSize];
  GroupWireName(wire);
  return SendDatagram(nb, nb->chosen, wire, data, length);
}

uint16_t First(void* context, BrowserAddress* address) {
  return BrowserTableFirst(&Self(context)->table, address);
}

uint16_t Next(void* context, BrowserAddress* address) {
  return BrowserTableNext(&Self(context)->table, address);
}

// Compares wire forms, so padding makes "SRV01" and "SRV01 " equal, and the 16th byte of either
// name plays no part.
bool Same(void*, const BrowserAddress& a, const BrowserAddress& b) {
  if (a.family != BRWADDR_NETBIOS || b.family != BRWADDR_NETBIOS) return false;
  uint8_t x[kNcbNameSize], y[kNcbNameSize];
  NbWireName(NameOf(a), x);
  NbWireName(NameOf(b), y);
  return std::memcmp(x, y, kNcbNameSize) == 0;
}

bool Convert(void*, const char* text, bool, BrowserAddress* address) {
  return NbTextToAddress(text, address);
}

}  // namespace

// "SRV01" becomes its 5 characters, 10 blanks and '<'.
void NbWireName(const uint8_t* name, uint8_t* wire) {
  size_t n = 0;
  while (n < kNcbNameSize - 1 && name[n] != 0) ++n;
  std::memcpy(wire, name, n);
  std::memset(wire + n, ' ', kNcbNameSize - 1 - n);
  wire[kNcbNameSize - 1] = kNbWireSuffix;
}

bool NbTextToAddress(const char* text, BrowserAddress* address) {
  while (*text == ' ' || *text == '\t') ++text;
  // Looking at 16 characters is enough to tell a name of 15 from one too long.
  const size_t length = strnlen(text, kNcbNameSize);
  if (length == 0 || length > kNcbNameSize - 1) return false;
  std::memset(address, 0, sizeof(*address));
  address->family = BRWADDR_NETBIOS;
  // Names are compared byte by byte, so case has to be settled here.
  for (size_t i = 0; i < length; ++i) address->body[2 + i] = static_cast<uint8_t>(Upper(text[i]));
  return true;
}

void NbCarrierInit(NbCarrier* nb, BrowserCarrier* carrier, const char* primary, const char* list,
                   uint16_t* lana, const uint16_t* timeout) {
  // Zeroed NCBs read as not posted, and `open` starts false.
  std::memset(nb, 0, sizeof(*nb));
  nb->carrier = carrier;
  // The pointers are kept and read only at open, so the owner may fill in the settings after this
  // call but must keep them alive.
  nb->primary = primary;
  nb->list = list;
  nb->lana = lana;
  nb->timeout = timeout;
  carrier->context = nb;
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
