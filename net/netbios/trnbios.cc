/*
 * Carries a transport session over NetBIOS by filling control blocks (Ncb) and submitting them;
 * the framework reaches the code through the hook table. Connecting finds a LANA whose adapter
 * answers and calls the server from it, and the session number and LANA kept then go into every
 * later block. The device's control block serves the commands that set up and end a session, a
 * second block holds the one outstanding receive, and each outgoing buffer carries a block of its
 * own, so sends and the receive can run side by side. Reads and write completions are polled, so a
 * block and its data must stay in place until NetBIOS has finished with them.
 */
#include "net/trnbios.h"

#include <cstring>
#include <new>

#include "engine/modfile.h"
#include "engine/vntclib.h"
#include "engine/vntmemini.h"

namespace {

constexpr const char* kSection = "NETBIOS";
constexpr uint16_t kModuleInfoSize = 60;

// The framework's part must stay first: DeviceOf casts the TdModule pointer to this type.
struct TrnbiosData {
  TdModule td;
  TrnbiosDevice device;
};

TrnbiosDevice* DeviceOf(TdContext* c) {
  return &reinterpret_cast<TrnbiosData*>(TdModuleOf(c))->device;
}

char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The per-buffer reserve asked for here is the room in which DeviceWrite builds its send block.
// When the allocation fails the buffer pointer is null, which DeviceClose accepts.
Status DeviceOpen(TdContext* c, PdOpenParams* p) {
  TdModule* m = TdModuleOf(c);
  TrnbiosDevice* d = DeviceOf(c);
  c->transport_type = kTrnbiosTransportType;
  p->header_reserve = 0;
  p->trailer_reserve = 0;
  p->per_buffer_reserve = kTrnbiosBufferReserve;
  // Zero is a meaningful state: session 0 is "not connected" and a receive block with command 0 is
  // "none posted".
  std::memset(d, 0, sizeof(*d));
  c->device = d;
  const VntMemIni* ini = m->memini;
  d->lana_setting = ini->MemIniGetInt(kSection, "LanaNumber", 0);
  ini->MemIniGetString(kSection, "Address", "", d->name.name, kNrNameSize);
  ini->MemIniGetString("Farscope", "ClientName", "", d->name.client_name, kNrClientNameSize);
  // A length of 0 still asks for one byte, so a null result can only mean that memory ran out.
  d->receive_buffer =
      static_cast<uint8_t*>(m->clib->ClibMalloc(c->out_buf_length == 0 ? 1 : c->out_buf_length));
  return d->receive_buffer == nullptr ? ERR_NO_MEMORY : STATUS_SUCCESS;
}

// A posted receive writes into this buffer, so the session has to be hung up first. Clearing the
// pointer makes a second close harmless.
Status DeviceClose(TdContext* c, void*) {
  TrnbiosDevice* d = DeviceOf(c);
  if (d->receive_buffer != nullptr) TdModuleOf(c)->clib->ClibFree(d->receive_buffer);
  d->receive_buffer = nullptr;
  return STATUS_SUCCESS;
}

Status DeviceInfo(TdContext* c, uint8_t* record) {
  record[4] = 1;
  record[5] = 2;
  static const char kHex[] = "0123456789abcdef";
  const TrnbiosDevice* d = DeviceOf(c);
  // Each node byte becomes two lower-case digits, high half first, so 1Ah is written as "1a". The
  // loop ends before a pair that would cross the record's end, and no terminator is added. Until
  // an adapter has answered, the node is zero and the digits are all '0'.
  for (int i = 0; i < 6 && kTrnbiosNodeOffset + 2 * i + 1 < kModuleInfoSize; ++i) {
    record[kTrnbiosNodeOffset + 2 * i] = static_cast<uint8_t>(kHex[d->node[i] >> 4]);
    record[kTrnbiosNodeOffset + 2 * i + 1] = static_cast<uint8_t>(kHex[d->node[i] & 0x0F]);
  }
  return STATUS_SUCCESS;
}

// Adapter status of the LANA's own adapter: its node address, from which the permanent node
// name is made. False when no adapter answers there.
bool AdapterStatus(TrnbiosDevice* d, uint8_t lana) {
  Ncb* n = &d->control;
  NcbClear(n);
  n->command = NCB_ADAPTER_STATUS;
  n->lana = lana;
  // A name starting with '*' asks for the local adapter instead of a remote one.
  n->call_name[0] = '*';
  NcbSetBuffer(n, d->status, sizeof(d->status));
  const uint8_t code = NcbSubmit(n);
  // An incomplete answer is good enough: the node address is at the very start, and only the tail
  // that did not fit is lost.
  if (code != kNcbOk && code != kNcbIncomplete) return false;
  if (n->length < sizeof(d->node)) return false;  // no node address in what came back
  std::memcpy(d->node, d->status, sizeof(d->node));
  std::memset(d->node_name, 0, sizeof(d->node_name));
  // Ten zero bytes followed by the six node bytes form the permanent node name, which an adapter
  // owns without any add-name command.
  std::memcpy(d->node_name + 10, d->node, sizeof(d->node));
  return true;
}

// Calls from the node name, so AdapterStatus must have succeeded for the same LANA just before.
// The session and LANA are recorded only on success; a failed try leaves the session at 0, which
// DeviceConnect tests.
bool Call(TrnbiosDevice* d, uint8_t lana) {
  Ncb* n = &d->control;
  NcbClear(n);
  n->command = NCB_CALL;
  n->lana = lana;
  TrnbiosCallName(d->name.address, n->call_name);
  std::memcpy(n->name, d->node_name, kNcbNameSize);
  if (NcbSubmit(n) != kNcbOk) return false;
  d->session = n->session;
  d->lana = lana;
  return true;
}

Status DeviceConnect(TdContext* c) {
  TrnbiosDevice* d = DeviceOf(c);
  d->session = 0;
  // The resolver works on the same record, so the LANA is set again from the setting on each
  // connect and not left over from the last one.
  d->name.lana = d->lana_setting;
  const Status resolved = TdResolveServerName(c, &d->name);
  if (resolved == ERR_NAME_NOT_RESOLVED) {
    // No browser knows the name: the Address text is the server's NetBIOS name.
    std::memset(d->name.address, 0, sizeof(d->name.address));
    // At most 15 characters are copied; the zeroed rest ends the name for TrnbiosCallName.
    for (uint16_t i = 0; i < kNcbNameSize - 1 && d->name.name[i] != '\0'; ++i) {
      d->name.address[i] = static_cast<uint8_t>(Upper(d->name.name[i]));
    }
  } else if (resolved != STATUS_SUCCESS) {
    return TdLatchError(c, kTrnbiosBadName);
  }
  // Interrupt 5Ch without a handler answers nothing at all.
  if (!NcbPresent()) return TdLatchError(c, kTrnbiosNotAvailable);
  const uint16_t first = d->name.lana;
  for (int i = 0; i < kTrnbiosLanas; ++i) {
    // Starts at the chosen LANA and wraps, trying each number once: with four LANAs and a start of
    // 2 the order would be 2, 3, 0, 1. The remainder also brings an oversized setting into range.
    const uint8_t lana = static_cast<uint8_t>((first + i) % kTrnbiosLanas);
    if (AdapterStatus(d, lana) && Call(d, lana)) break;
  }
  // NetBIOS gives out session numbers 1 to 254, so neither value names a session. Zero is stored
  // for both so that DeviceDisconnect has nothing to hang up.
  if (d->session == 0 || d->session == 0xFF) {
    d->session = 0;
    return TdLatchError(c, kTrnbiosNotAvailable);
  }
  // Forgets any receive of an earlier session; otherwise the first DeviceRead would take its old
  // result for new data.
  NcbClear(&d->receive);
  return STATUS_SUCCESS;
}

Status DeviceDisconnect(TdContext* c) {
  TrnbiosDevice* d = DeviceOf(c);
  if (d->session == 0) return STATUS_SUCCESS;
  Ncb* n = &d->control;
  NcbClear(n);
  n->command = NCB_HANG_UP;
  n->lana = d->lana;
  n->session = d->session;
  // The result is ignored, since the session is forgotten whatever the hang-up answers.
  NcbSubmit(n);
  d->session = 0;
  return STATUS_SUCCESS;
}

// Posts the next receive: ENG_EVENT_IDLE while it runs, 0 when it ended at once, else the code
// latched.
Status PostReceive(TdContext* c, TrnbiosDevice* d) {
  Ncb* n = &d->receive;
  NcbClear(n);
  n->command = NCB_RECEIVE_NO_WAIT;
  n->lana = d->lana;
  n->session = d->session;
  NcbSetBuffer(n, d->receive_buffer, c->out_buf_length);
  const uint8_t code = NcbSubmit(n);
  if (code == kNcbRunning) return ENG_EVENT_IDLE;
  // A receive that ended at once with kNcbOk keeps its command set, so the next DeviceRead finds
  // it finished and passes its data up.
  return TdLatchError(c, code);
}

// One poll of the receive: command 0 means none is posted, so one is started; a running one gives
// idle; a finished one is emptied and posted again.
Status DeviceRead(TdContext* c) {
  TrnbiosDevice* d = DeviceOf(c);
  Ncb* n = &d->receive;
  if (n->command != 0) {
    // The return code and length are final only once the block has stopped running, so this test
    // comes first.
    if (n->complete == kNcbRunning) return ENG_EVENT_IDLE;
    const uint8_t code = n->return_code;
    // A cancelled receive is no error; with the block cleared, the next poll posts a new one.
    if (code == kNcbCancelled) {
      NcbClear(n);
      return STATUS_SUCCESS;
    }
    // Incomplete means the message was longer than the buffer. This part is passed up and the next
    // receive brings the rest.
    if (code != kNcbOk && code != kNcbIncomplete) {
      // The session ended (closed by the server, or broken): reported, never received on.
      NcbClear(n);
      return TdLatchError(c, code);
    }
    // The byte count is NetBIOS's answer: never more than the buffer that was handed over.
    const uint16_t count = n->length < c->out_buf_length ? n->length : c->out_buf_length;
    c->bytes_received += count;
    if (count > 0) TdPassReceived(c, d->receive_buffer, count);
  }
  // Posted only after the data has been passed up, because the new receive fills the same buffer.
  return PostReceive(c, d);
}

Ncb* BufferNcb(OutBuf* buffer) {
  return reinterpret_cast<Ncb*>(buffer->per_buffer);
}

// Starts a send without waiting for it. The count is zero on every path but an accepted send, and
// then covers the whole buffer; how the send really ended is learned in DeviceWriteDone.
Status DeviceWrite(TdContext* c, OutBuf* buffer, uint16_t* count) {
  TrnbiosDevice* d = DeviceOf(c);
  *count = 0;
  Ncb* n = BufferNcb(buffer);
  if (n == nullptr) return TdLatchError(c, kNcbInvalidCommand);
  NcbClear(n);
  n->command = NCB_SEND_NO_WAIT;
  n->lana = d->lana;
  n->session = d->session;
  if (!NcbSetBuffer(n, buffer->data, buffer->length)) return TdLatchError(c, kNcbInvalidCommand);
  const uint8_t code = NcbSubmit(n);
  if (code == kNcbRunning || code == kNcbOk) {
    *count = buffer->length;
    return STATUS_SUCCESS;
  }
  if (code == kNcbCancelled) return STATUS_SUCCESS;
  return TdLatchError(c, code);
}

Status DeviceWriteDone(TdContext* c, OutBuf* buffer) {
  Ncb* n = BufferNcb(buffer);
  if (n == nullptr) return STATUS_SUCCESS;
  if (n->complete == kNcbRunning) return ERR_IO_PENDING;
  // Copied before the clear, which wipes the block's result.
  const uint8_t code = n->complete;
  NcbClear(n);
  return TdLatchError(c, code);
}

Status DeviceBufferFreed(TdContext* c, OutBuf* buffer) {
  Ncb* n = BufferNcb(buffer);
  // A send still running refers to the block and data of this buffer, so it is cancelled before
  // the memory is reused.
  if (n != nullptr) NcbCancel(&DeviceOf(c)->control, n);
  return STATUS_SUCCESS;
}

Status DeviceSetInformation(TdContext*, DriverInfoRequest*) {
  return STATUS_SUCCESS;
}

const TdDeviceHooks kHooks = {
    DeviceOpen, DeviceClose, DeviceInfo,      DeviceConnect,     DeviceDisconnect,
    DeviceRead, DeviceWrite, DeviceWriteDone, DeviceBufferFreed, DeviceSetInformation,
};

const TdModuleFacts kFacts = {"NETBIOS", kTrnbiosMessages, TdLatchPolicy::kByteCodes,
                              &kHooks,   kTrnbiosTimedOut, TdTtyPhase::kBounded};

uint16_t LoadRoutine(void* link, uint16_t segment) {
  // The braces zero the whole record in the module's image, and the facts are set before TdLoad is
  // given the module. The resident size is reported only after a successful load.
  auto* m = new (ModuleImageData(segment)) TrnbiosData{};
  m->td.facts = &kFacts;
  const Status status = TdLoad(m, link);
  if (status != STATUS_SUCCESS) return status;
  static_cast<ModuleLink*>(link)->resident_paras = ModuleResidentParas(sizeof(TrnbiosData));
  return STATUS_SUCCESS;
}

const machine::ModuleDescriptor kDescriptor = {"TRNBIOS", LoadRoutine, sizeof(TrnbiosData)};

}  // namespace

// Rows are numbered by NetBIOS return codes, written in decimal (24 is 18h, session ended
// abnormally), so the hooks can latch a block's code untranslated. The row with a null text ends
// the table.
const TdMessageRow kTrnbiosMessages[] = {
    {1, "Invalid buffer length"},
    {2, "Buffers full, no receive issued"},
    {3, "Invalid command"},
    {5, "Command timed-out"},
    {6, "Incomplete received message"},
    {7, "Local No ACK command failed"},
    {8, "The Vantar server is not available, please try again later."},
    {9, "No resource available - try later"},
    {10, "Session has been closed"},
    {11, "Command was cancelled"},
    {12, "PC DMA failed"},
    {13, "Duplicate name in local NetBIOS name table"},
    {14, "Local NetBIOS name table full"},
    {15, "Name has active sessions, name is deregistered"},
    {16, "Network name not found"},
    {17, "NetBIOS local session table full"},
    {18, "The Vantar server is not available, please try again later."},
    {19, "Invalid name number"},
    {20, "The Vantar server you have selected is not accepting connections."},
    {21, "Network name not found, or illegal name"},
    {22, "Network name in use on remote adapter"},
    {23, "Network name deleted"},
    {24, "Session ended abnormally"},
    {25, "Network name conflict detected"},
    {33, "Interface busy"},
    {34, "Too many commands outstanding"},
    {35, "Invalid adapter number"},
    {36, "Command completed while cancel occuring"},
    {37, "Reserved network name specified"},
    {38, "Command not valid to cancel"},
    {51, "Multiple requests for the same session"},
    {54, "Maximum applications exceeded"},
    {56, "Requested resources not available"},
    {64, "System error detected"},
    {65, "ROM checksum failure"},
    {66, "RAM test failure"},
    {67, "Digital loopback failure"},
    {68, "Analog loopback failure"},
    {69, "Interface failure"},
    {254, "NetBIOS not available"},
    {kTdFallbackCode, "Transport Driver error"},
    {0, nullptr},
};

// Builds the 16-byte name to call: up to 15 characters without trailing spaces and dots, padded
// with dots, then a zero byte. "SRV1  " becomes "SRV1", eleven dots and the zero; an empty name
// becomes fifteen dots. The source needs no terminator if it holds 15 bytes.
void TrnbiosCallName(const uint8_t* name, uint8_t* call_name) {
  size_t n = 0;
  while (n < kNcbNameSize - 1 && name[n] != 0) ++n;
  while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == '.')) --n;
  std::memcpy(call_name, name, n);
  std::memset(call_name + n, '.', kNcbNameSize - 1 - n);
  call_name[kNcbNameSize - 1] = 0;
}

const machine::ModuleDescriptor* TrNbiosModule() {
  return &kDescriptor;
}
