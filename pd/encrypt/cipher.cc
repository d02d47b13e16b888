// CIPHER: the encryption protocol driver's hooks (pd/cipher.h).
#include "pd/cipher.h"

#include <cstring>

#include "engine/vntclib.h"
#include "pd/ciphercodec.h"
#include "pd/pdframe.h"

static_assert(PDTYPE_ENCRYPT == kCipherPdType);

namespace {

// Received encrypted bytes are decrypted through this room and go up in pieces of its size.
inline constexpr uint16_t kScratchSize = 512;

struct CipherData {
  PdModule pd;
  CipherState state;
  // The type of an answer (key answer or check) that found no free buffer and waits for the
  // next poll or write; 0 when none waits.
  uint8_t answer_pending;
  uint8_t scratch[kScratchSize];
};

CipherData* DataOf(PdContext* context) {
  return reinterpret_cast<CipherData*>(context);
}
const VntClib* Clib(PdContext* context) {
  return PdModuleOf(context)->clib;
}

void ReadTime(void* context, uint8_t time[4]) {
  ClibTime now{};
  static_cast<const VntClib*>(context)->ClibGetTime(&now);
  time[0] = now.hour;
  time[1] = now.minute;
  time[2] = now.second;
  time[3] = now.hundredths;
}

// `n` random bytes: the pool is seeded from the machine's random device, read through DOS. When
// the device cannot be read the seed stays zero; it is never memory left as it was.
void RandomBytes(PdContext* context, uint8_t* out, size_t n) {
  const VntClib* clib = Clib(context);
  uint8_t seed[4] = {};
  uint16_t handle = 0;
  if (clib->ClibDosOpen(kCipherRandomDevice, kClibOpenRead, &handle) == 0) {
    uint16_t done = 0;
    if (clib->ClibDosRead(handle, seed, sizeof seed, &done) != 0 || done != sizeof seed) {
      std::memset(seed, 0, sizeof seed);
    }
    clib->ClibDosClose(handle);
  }
  CipherRandomBytes(seed, CipherTimeSource{const_cast<VntClib*>(clib), &ReadTime}, out, n);
}

// Sends `n` bytes of the driver's own straight down in a new buffer.
Status SendOwn(PdContext* context, const uint8_t* bytes, uint16_t n) {
  OutBuf* buffer = nullptr;
  Status status = FramePdAllocOutBuf(context, nullptr, &buffer);
  if (status != STATUS_SUCCESS) return status;
  if (buffer->capacity < n) {
    FramePdOutBufError(context, buffer);
    return ERR_INVALID_BUFFER_SIZE;
  }
  std::memcpy(buffer->data, bytes, n);
  buffer->length = n;
  PdWriteRequest request{buffer};
  return FramePdCallLower(context, kPdProcWrite, &request);
}

// Sends the answer of `type`. The key becomes established, and the driver ready, once its answer
// has gone down; a check answer is built when it goes, with the send chain as it then is.
Status SendAnswer(PdContext* context, uint8_t type) {
  CipherData* data = DataOf(context);
  Status status;
  if (type == kCipherTypeKeyAnswer) {
    uint8_t answer[kCipherKeyAnswerSize];
    CipherKeyAnswerEncode(data->state.key, answer);
    status = SendOwn(context, answer, sizeof answer);
    if (status == STATUS_SUCCESS) {
      data->state.key_established = 1;
      FramePdSetReady(context);
    }
  } else {
    // The chain must not run on for a packet that does not go.
    const CipherState before = data->state;
    uint8_t pad[kCipherCheckPadSize];
    RandomBytes(context, pad, sizeof pad);
    uint8_t packet[kCipherCheckPacketSize];
    CipherCheckPacketEncode(&data->state, type, pad, packet);
    status = SendOwn(context, packet, sizeof packet);
    if (status != STATUS_SUCCESS) data->state.send_chain = before.send_chain;
  }
  // No free buffer: the answer waits for the next poll or write. Any other error is the
  // connection's and goes to the caller.
  if (status == ERR_NO_OUTPUT_BUFFER) {
    data->answer_pending = type;
    return STATUS_SUCCESS;
  }
  data->answer_pending = 0;
  return status;
}

Status SendPendingAnswer(PdContext* context) {
  const uint8_t type = DataOf(context)->answer_pending;
  return type == 0 ? STATUS_SUCCESS : SendAnswer(context, type);
}

// ---------------------------------------------------------------------------------------------
// The codec's requests while receiving.

Status Deliver(void* context, const uint8_t* data, size_t length) {
  return FramePdPassUp(static_cast<PdContext*>(context), data, static_cast<uint16_t>(length));
}

Status KeyOpen(void* context) {
  auto* pd = static_cast<PdContext*>(context);
  CipherData* data = DataOf(pd);
  // A key whose answer still waits for a buffer is the one the server gets.
  if (data->answer_pending == kCipherTypeKeyAnswer) return STATUS_SUCCESS;
  uint8_t random = 0;
  RandomBytes(pd, &random, 1);
  CipherSetKey(&data->state, CipherKeyFrom(random));
  return SendAnswer(pd, kCipherTypeKeyAnswer);
}

Status CheckAnswer(void* context, uint8_t type) {
  return SendAnswer(static_cast<PdContext*>(context), type);
}

// ---------------------------------------------------------------------------------------------
// Hooks.

Status CipherOpen(PdContext* context, PdOpenParams* params) {
  CipherData* data = DataOf(context);
  context->pd_type = PDTYPE_ENCRYPT;
  params->header_reserve = 1;
  params->trailer_reserve = 0;
  params->per_buffer_reserve = 0;
  params->flags = kStackOneMoreBuffer;
  data->state = CipherState{};
  data->answer_pending = 0;
  context->driver_data = &data->state;
  return STATUS_SUCCESS;
}

Status CipherClose(PdContext* context) {
  CipherData* data = DataOf(context);
  data->state = CipherState{};
  data->answer_pending = 0;
  return STATUS_SUCCESS;
}

Status CipherInfo(PdContext* context, DriverModuleInfoRequest* request) {
  uint8_t version = 0;
  Status status = FramePdQueryUpper(context, kPdQueryProtocolVersion, &version, 1);
  if (status != STATUS_SUCCESS) return status;
  uint8_t* record = nullptr;
  status = FramePdModuleInfo(context, request, kCipherModuleInfoSize,
                             version != 0 ? kCipherHostName : nullptr, &record);
  if (status != STATUS_SUCCESS) return status;
  record[kPdModuleInfoSize] = 1;
  if (version == 0) {
    DataOf(context)->state.off = 1;
    FramePdSetReady(context);
  }
  return STATUS_SUCCESS;
}

// A server whose init response did not take the driver up leaves it passing everything through:
// nothing will come to wait for.
Status CipherInitComplete(PdContext* context) {
  if ((context->flags & kPdServerData) == 0) FramePdSetReady(context);
  return STATUS_SUCCESS;
}

Status CipherProtocolReset(PdContext* context) {
  CipherData* data = DataOf(context);
  CipherRestartChains(&data->state);
  data->answer_pending = 0;
  FramePdSetReady(context);
  return STATUS_SUCCESS;
}

Status CipherPoll(PdContext* context, void* time) {
  const Status status = SendPendingAnswer(context);
  if (status != STATUS_SUCCESS) return status;
  return FramePdCallLower(context, kPdProcPoll, time);
}

Status CipherWrite(PdContext* context, PdWriteRequest* request) {
  CipherData* data = DataOf(context);
  OutBuf* buffer = request->buffer;
  if (buffer == nullptr || !FramePdIsActive(context)) {
    return FramePdCallLower(context, kPdProcWrite, request);
  }
  // An answer that waits goes ahead of the data sent in the form it brings.
  const Status status = SendPendingAnswer(context);
  if (status != STATUS_SUCCESS) {
    FramePdOutBufError(context, buffer);
    return status;
  }
  uint8_t type = 0;
  const bool typed = CipherTypeFor(data->state, &type);
  if (typed && buffer->data == buffer->memory) {
    FramePdOutBufError(context, buffer);
    return ERR_INVALID_BUFFER_SIZE;
  }
  CipherSeal(&data->state, buffer->data, buffer->length);
  if (typed) {
    --buffer->data;
    ++buffer->capacity;
    ++buffer->length;
    buffer->data[0] = type;
  }
  return FramePdCallLower(context, kPdProcWrite, request);
}

Status CipherReceive(PdContext* context, const uint8_t* bytes, uint16_t length) {
  CipherData* data = DataOf(context);
  if (!FramePdIsActive(context) || data->state.off != 0) {
    return FramePdPassUp(context, bytes, length);
  }
  const CipherClientOps ops{context, &Deliver, &KeyOpen, &CheckAnswer};
  const CipherReceiveResult result =
      CipherClientReceive(&data->state, bytes, length, data->scratch, sizeof data->scratch, ops);
  // A server that took the driver up but goes on without opening the key exchange gets the
  // session all the same, in plain typed packets.
  if (result.what == CipherReceived::kData && data->state.key_established == 0 &&
      data->answer_pending == 0) {
    FramePdSetReady(context);
  }
  return result.status;
}

const PdDriverHooks kCipherHooks = {
    CipherOpen,           // PdDriverOpen
    CipherClose,          // PdDriverClose
    CipherInfo,           // PdDriverInfo
    nullptr,              // PdDriverConnect
    nullptr,              // PdDriverDisconnect
    nullptr,              // PdDriverServerData
    CipherInitComplete,   // PdDriverInitComplete
    CipherProtocolReset,  // PdDriverProtocolReset
    CipherPoll,           // PdDriverPoll
    CipherWrite,          // PdDriverWrite
    nullptr,              // PdDriverCloseOutput
    nullptr,              // PdDriverQueryInformation
    nullptr,              // PdDriverAnswerMode
    nullptr,              // PdDriverReducerActive
    CipherReceive,        // PdDriverReceive
    nullptr,              // PdDriverOutBufDone
};

uint16_t CipherLoad(void* link, uint16_t segment) {
  return PdLoadModule<CipherData>(link, segment, &kCipherHooks);
}

const machine::ModuleDescriptor kCipher = {"CIPHER", CipherLoad, sizeof(CipherData)};

}  // namespace

const machine::ModuleDescriptor* CipherModule() {
  return &kCipher;
}
