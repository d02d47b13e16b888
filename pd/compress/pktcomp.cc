// PKTCOMP: the compression protocol driver on the protocol-driver framework.
#include "pd/pktcomp.h"

#include "engine/drvinfo.h"
#include "engine/vntclib.h"
#include "engine/vntmemini.h"

namespace {

constexpr const char* kSection = "Compress";
constexpr const char* kHostName = "PDCOMP";
constexpr uint16_t kKeyOffset = 40;  // MaxCompressDisable in the module-information record

PktCompData* Data(PdContext* c) {
  return reinterpret_cast<PktCompData*>(PdModuleOf(c));
}

void FreeState(PktCompData* d) {
  const VntClib* clib = d->pd.clib;
  if (d->work != nullptr) clib->ClibFree(d->work);
  if (d->coder.compressor != nullptr) clib->ClibFree(d->coder.compressor);
  if (d->coder.expander != nullptr) clib->ClibFree(d->coder.expander);
  d->work = nullptr;
  d->coder.compressor = nullptr;
  d->coder.expander = nullptr;
}

// Buffers are transformed in protocol mode once the driver is negotiated and active, unless the
// reducer or a handshake without this driver turned compression off, and never without the state
// (after a close).
bool Compressing(PdContext* c) {
  const PktCompData* d = Data(c);
  return FramePdIsActive(c) && !d->compression_off && d->work != nullptr;
}

Status Open(PdContext* c, PdOpenParams* params) {
  PktCompData* d = Data(c);
  c->pd_type = PDTYPE_COMPRESS;
  params->header_reserve = kPktCompHeaderSize;
  params->trailer_reserve = 0;
  params->per_buffer_reserve = 0;
  params->flags = kStackOneMoreBuffer;
  c->driver_data = d;
  const uint16_t max_compress_disable =
      d->pd.memini->MemIniGetInt(kSection, "MaxCompressDisable", kPktCompMaxCompressDisableDefault);
  const VntClib* clib = d->pd.clib;
  d->work = static_cast<uint8_t*>(clib->ClibMalloc(c->out_buf_length));
  auto* compressor =
      static_cast<PktCompCompressorBlock*>(clib->ClibMalloc(sizeof(PktCompCompressorBlock)));
  auto* expander =
      static_cast<PktCompExpanderBlock*>(clib->ClibMalloc(sizeof(PktCompExpanderBlock)));
  d->coder.compressor = compressor;
  d->coder.expander = expander;
  if (d->work == nullptr || compressor == nullptr || expander == nullptr) {
    FreeState(d);
    return ERR_NO_MEMORY;
  }
  PktCompEndInit(&d->coder, compressor, expander, max_compress_disable);
  return STATUS_SUCCESS;
}

Status Close(PdContext* c) {
  FreeState(Data(c));
  return STATUS_SUCCESS;
}

// The record: the head (the host-side name only while the reducer is not active), the PD type,
// and MaxCompressDisable at +40.
Status Info(PdContext* c, DriverModuleInfoRequest* request) {
  PktCompData* d = Data(c);
  uint8_t* record = nullptr;
  const Status status = FramePdModuleInfo(c, request, kPktCompModuleInfoSize,
                                          d->reducer_active ? nullptr : kHostName, &record);
  if (status != STATUS_SUCCESS) return status;
  record[kKeyOffset] = static_cast<uint8_t>(d->coder.max_compress_disable);
  record[kKeyOffset + 1] = static_cast<uint8_t>(d->coder.max_compress_disable >> 8);
  return STATUS_SUCCESS;
}

// A handshake that ended without the server's data for this driver leaves it transparent, and
// ready: the connected event is not held back for a reset marker that will never come.
Status InitComplete(PdContext* c) {
  if ((c->flags & kPdServerData) == 0) {
    Data(c)->compression_off = true;
    FramePdSetReady(c);
  }
  return STATUS_SUCCESS;
}

Status ProtocolReset(PdContext* c) {
  PktCompData* d = Data(c);
  d->compression_off = d->reducer_active;
  d->marker_owed = false;
  if (d->reducer_active) {
    FramePdSetReady(c);
  } else if (d->work != nullptr) {
    PktCompEndReset(&d->coder);
  }
  return STATUS_SUCCESS;
}

// The reducer compresses from now on: the state goes, and compression is off at once (a write
// never reaches freed state, whether or not a module-information request comes first).
Status ReducerActive(PdContext* c) {
  PktCompData* d = Data(c);
  FreeState(d);
  d->reducer_active = true;
  d->compression_off = true;
  FramePdSetReady(c);
  return STATUS_SUCCESS;
}

Status WriteDown(PdContext* c, OutBuf* buffer) {
  PdWriteRequest request{buffer};
  return FramePdCallLower(c, kPdProcWrite, &request);
}

// A failed allocation or write: the driver's pending buffer and the source go back up as not
// sent.
Status GiveBack(PdContext* c, OutBuf* source, Status status) {
  OutBuf* pending = c->pending;
  c->pending = nullptr;
  FramePdOutBufError(c, pending);
  FramePdOutBufError(c, source);
  return status;
}

// A buffer that may be compressed: its stream behind header 1 in a buffer of the driver's own
// when it is short enough, else its bytes raw behind header 2. The source goes back up either way.
Status WriteCompressible(PdContext* c, OutBuf* source) {
  PktCompData* d = Data(c);
  OutBuf* own = nullptr;
  Status status = FramePdAllocOutBuf(c, source, &own);
  if (status != STATUS_SUCCESS) return GiveBack(c, source, status);
  if (PktCompCompress(&d->coder, source->data, source->length, own->data, own->capacity,
                      &own->length)) {
    FramePdOutBufError(c, source);
    return WriteDown(c, own);
  }
  if (own->capacity < kPktCompHeaderSize) {
    FramePdOutBufError(c, own);
    return GiveBack(c, source, ERR_INVALID_BUFFER_SIZE);
  }
  own->data[0] = kPktCompRawReset;
  own->length = kPktCompHeaderSize;
  c->pending = own;
  status = FramePdWriteBytes(c, source, source->data, source->length);
  if (status != STATUS_SUCCESS) return GiveBack(c, source, status);
  FramePdOutBufError(c, source);
  return FramePdFlushOutBuf(c);
}

Status Write(PdContext* c, PdWriteRequest* request) {
  OutBuf* source = request->buffer;
  if (source == nullptr || !Compressing(c)) return FramePdCallLower(c, kPdProcWrite, request);
  const bool compressible = (source->flags & kOutBufCompressible) != 0;
  if (!PktCompTakeCompressible(&Data(c)->coder, compressible)) {
    source->flags = static_cast<uint16_t>(source->flags & ~kOutBufCompressible);
    // Header 0 goes into the room in front of the bytes that every buffer of the stack keeps.
    if (source->data == source->memory) return GiveBack(c, source, ERR_INVALID_BUFFER_SIZE);
    --source->data;
    ++source->capacity;
    ++source->length;
    source->data[0] = kPktCompRaw;
    return FramePdCallLower(c, kPdProcWrite, request);
  }
  return WriteCompressible(c, source);
}

// Our answer to a reset marker: one byte 4, with the compressor's dictionary emptied.
Status SendMarker(PdContext* c) {
  OutBuf* own = nullptr;
  const Status status = FramePdAllocOutBuf(c, nullptr, &own);
  if (status != STATUS_SUCCESS) return status;
  if (own->capacity < kPktCompHeaderSize) {
    FramePdOutBufError(c, own);
    return ERR_INVALID_BUFFER_SIZE;
  }
  own->data[0] = PktCompMarker(&Data(c)->coder);
  own->length = kPktCompHeaderSize;
  return WriteDown(c, own);
}

// An answer that found no free buffer goes out at the first poll that finds one.
Status Poll(PdContext* c, void* time) {
  PktCompData* d = Data(c);
  if (d->marker_owed && Compressing(c) && SendMarker(c) == STATUS_SUCCESS) d->marker_owed = false;
  return FramePdCallLower(c, kPdProcPoll, time);
}

Status Receive(PdContext* c, const uint8_t* data, uint16_t length) {
  PktCompData* d = Data(c);
  if (!Compressing(c) || length == 0) return FramePdPassUp(c, data, length);
  PktCompReceived received{};
  if (PktCompRead(&d->coder, data, length, d->work, c->out_buf_length, &received) !=
      STATUS_SUCCESS) {
    return ERR_BUFFER_TOO_SMALL;
  }
  if ((data[0] & kPktCompBitMarker) != 0) {
    FramePdSetReady(c);
    // Without a free buffer now, the answer waits for the next poll (the compressor's
    // dictionary is emptied only when it goes).
    if (received.answer) {
      const Status status = SendMarker(c);
      d->marker_owed = status == ERR_NO_OUTPUT_BUFFER;
      if (status != STATUS_SUCCESS && !d->marker_owed) return status;
    }
  }
  if (received.bytes == nullptr) return STATUS_SUCCESS;
  return FramePdPassUp(c, received.bytes, received.length);
}

const PdDriverHooks kHooks = {
    Open,          Close,         Info,
    nullptr,  // connect
    nullptr,  // disconnect
    nullptr,  // server data: the framework marks the driver negotiated
    InitComplete,  ProtocolReset, Poll, Write,
    nullptr,  // close output: the framework gives the pending buffer back
    nullptr,  // query information: passed down
    nullptr,  // answer mode
    ReducerActive, Receive,
    nullptr,  // sent buffers go up
};

uint16_t LoadRoutine(void* link, uint16_t segment) {
  return PdLoadModule<PktCompData>(link, segment, &kHooks);
}

const machine::ModuleDescriptor kDescriptor = {"PKTCOMP", LoadRoutine, sizeof(PktCompData)};

}  // namespace

const PdDriverHooks* PktCompHooks() {
  return &kHooks;
}

const machine::ModuleDescriptor* PktCompModule() {
  return &kDescriptor;
}
