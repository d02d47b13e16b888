// ACKLINK (ACKLINK.DDL): the reliable-delivery protocol driver. The framework (pd/pdframe) does
// the stacking and the phases; these hooks run the protocol of pd/reliable.h in protocol mode and
// let everything pass untouched before it.
#include "pd/acklink.h"

#include "engine/vntmemini.h"
#include "pd/pdframe.h"
#include "pd/reliable.h"

namespace {

constexpr char kSection[] = "Reliable";

// The cast relies on PdModule being the first member of AcklinkData and on the image being loaded
// with room for the whole structure, which LoadRoutine and kDescriptor arrange.
AcklinkData* Data(PdContext* c) {
  return reinterpret_cast<AcklinkData*>(PdModuleOf(c));
}

// Stores the low byte first whatever the host's byte order: 60000 (EA60h) becomes 60 EA 00 00.
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The protocol's neighbours are the framework's: buffers of our own from the layer above,
// writes to the driver below, buffers and payloads handed up.
Status PeerAlloc(void* context, OutBuf** out) {
  return FramePdAllocOutBuf(static_cast<PdContext*>(context), nullptr, out);
}
Status PeerDown(void* context, OutBuf* buffer) {
  PdWriteRequest request{buffer};
  return FramePdCallLower(static_cast<PdContext*>(context), kPdProcWrite, &request);
}
void PeerUp(void* context, OutBuf* buffer, bool sent) {
  auto* c = static_cast<PdContext*>(context);
  if (sent) {
    FramePdOutBufDone(c, buffer);
  } else {
    FramePdOutBufError(c, buffer);
  }
}
Status PeerDeliver(void* context, const uint8_t* data, uint16_t length) {
  return FramePdPassUp(static_cast<PdContext*>(context), data, length);
}
uint8_t PeerVersion(void* context) {
  uint8_t version = 0;
  if (FramePdQueryUpper(static_cast<PdContext*>(context), kPdQueryProtocolVersion, &version, 1) !=
      STATUS_SUCCESS) {
    // A failed query counts as version 0, the value ReliablePeer uses for a version that has not
    // been sent yet.
    return 0;
  }
  return version;
}
void PeerReady(void* context) {
  FramePdSetReady(static_cast<PdContext*>(context));
}

Status Open(PdContext* c, PdOpenParams* params) {
  AcklinkData* d = Data(c);
  c->pd_type = PDTYPE_RELIABLE;
  // Room in front of each payload for the longest header (type, sequence number, acknowledged
  // number), so that the link can write it in place without moving the data.
  params->header_reserve = kReliableHeaderMax;
  params->trailer_reserve = 0;
  params->per_buffer_reserve = 0;
  params->flags = 0;
  c->driver_data = d;
  const VntMemIni* ini = PdModuleOf(c)->memini;
  ReliableKeys keys;
  if (ini != nullptr) {
    // Each field's built-in value is passed as the fallback, so a missing key, like a missing ini,
    // leaves the default (60000 here).
    keys.max_retry_time = ini->MemIniGetLong(kSection, "MaxRetryTime", keys.max_retry_time);
    keys.retransmit_time_delta =
        ini->MemIniGetLong(kSection, "RetransmitTimeDelta", keys.retransmit_time_delta);
    keys.delayed_ack_time = ini->MemIniGetLong(kSection, "DelayedAckTime", keys.delayed_ack_time);
  }
  // This copy is what Info reports; the link is given the keys separately below.
  d->keys = keys;
  // The context pointer comes back as the first argument of every Peer function, which casts it to
  // PdContext, so it must be c and nothing else.
  const ReliablePeer peer = {c, PeerAlloc, PeerDown, PeerUp, PeerDeliver, PeerVersion, PeerReady};
  d->link.Open(keys, peer, c->out_buf_count_client, c->out_buf_count_host);
  // The protocol has no handshake of its own before the line is usable: the connected event is
  // not held back (a resynchronise marks it ready again).
  FramePdSetReady(c);
  return STATUS_SUCCESS;
}

Status Info(PdContext* c, DriverModuleInfoRequest* request) {
  uint8_t* record = nullptr;
  const Status status = FramePdModuleInfo(c, request, kAcklinkModuleInfoSize, nullptr, &record);
  // The record pointer is usable only after success; on failure the framework's status goes back
  // and nothing is written. The three values then fill bytes 40 to 51, the end of the 52-byte
  // record.
  if (status != STATUS_SUCCESS) return status;
  const ReliableKeys& keys = Data(c)->keys;
  Put32(record + 40, keys.max_retry_time);
  Put32(record + 44, keys.retransmit_time_delta);
  Put32(record + 48, keys.delayed_ack_time);
  return STATUS_SUCCESS;
}

Status ProtocolReset(PdContext* c) {
  Data(c)->link.ProtocolReset((c->flags & kPdOpen) != 0);
  FramePdSetReady(c);
  return STATUS_SUCCESS;
}

Status Poll(PdContext* c, void* time) {
  // Without a time the link cannot test its deadlines, so such a poll goes straight down, as does
  // any poll before protocol mode.
  if (!FramePdInProtocolMode(c) || time == nullptr) return FramePdCallLower(c, kPdProcPoll, time);
  bool poll_lower = false;
  const Status status = Data(c)->link.Poll(*static_cast<const uint32_t*>(time), &poll_lower);
  if (status == ERR_CONNECTION_DROPPED) {
    // The retry time ran out: the output side closes and stays closed with this status.
    FramePdClose(c);
    c->latched = ERR_CONNECTION_DROPPED;
    return ERR_CONNECTION_DROPPED;
  }
  // The link has something to report, such as a stalled send, or does not want the lower driver
  // polled now. Otherwise its status is dropped and the lower driver's is returned.
  if (!poll_lower) return status;
  return FramePdCallLower(c, kPdProcPoll, time);
}

Status Write(PdContext* c, PdWriteRequest* request) {
  // With no buffer there is nothing to number or keep for retransmission, so the request goes down
  // unchanged.
  if (request->buffer == nullptr) return FramePdCallLower(c, kPdProcWrite, request);
  return Data(c)->link.Write(request->buffer);
}

Status CloseOutput(PdContext* c) {
  Data(c)->link.CloseOutput();
  return STATUS_SUCCESS;
}

Status Query(PdContext* c, DriverInfoRequest* request) {
  if (FramePdInProtocolMode(c) && request->info_class == PDINFO_SEND_WINDOW) {
    // The answer is the status itself; the request's buffer is not touched.
    return Data(c)->link.SendWindow();
  }
  if (request->info_class == PDINFO_RELIABLE_STATS) {
    // Set before the size check, so a caller whose buffer is missing or too small still learns the
    // length needed.
    request->length = kPdReliableStatsSize;
    if (request->buffer == nullptr || request->size < kPdReliableStatsSize) {
      return ERR_BUFFER_TOO_SMALL;
    }
    PdReliableStatsEncode(Data(c)->link.Stats(), static_cast<uint8_t*>(request->buffer));
    return STATUS_SUCCESS;
  }
  return FramePdCallLower(c, kPdProcQueryInformation, request);
}

Status Receive(PdContext* c, const uint8_t* data, uint16_t length) {
  if (!FramePdInProtocolMode(c)) return FramePdPassUp(c, data, length);
  return Data(c)->link.Receive(data, length);
}

Status Sent(PdContext* c, OutBuf* buffer) {
  if (!FramePdInProtocolMode(c)) return FramePdOutBufDone(c, buffer);
  // The buffer is not reported as done here: the link may keep it for retransmission until the
  // peer acknowledges it, and hands it up later through PeerUp.
  Data(c)->link.Sent(buffer);
  return STATUS_SUCCESS;
}

// The entries are matched by position, so they must stay in the order PdDriverHooks declares;
// nullptr marks a slot for which this driver supplies no hook.
const PdDriverHooks kHooks = {
    Open, nullptr, Info,        nullptr, nullptr, nullptr, nullptr, ProtocolReset,
    Poll, Write,   CloseOutput, Query,   nullptr, nullptr, Receive, Sent,
};

uint16_t LoadRoutine(void* link, uint16_t segment) {
  return PdLoadModule<AcklinkData>(link, segment, &kHooks);
}

const machine::ModuleDescriptor kDescriptor = {"ACKLINK", LoadRoutine, sizeof(AcklinkData)};

}  // namespace

const PdDriverHooks* AcklinkHooks() {
  return &kHooks;
}

const machine::ModuleDescriptor* AcklinkModule() {
  return &kDescriptor;
}
