// The driver's procedures 0 to 4, the pool of output buffers through which every byte it sends
// travels, the send path with the compressor hook, and the calls down the stack.
#include <cstdarg>
#include <cstring>
#include <new>

#include "engine/format.h"
#include "engine/modfile.h"
#include "engine/timing.h"
#include "engine/vntclib.h"
#include "engine/vntkbd.h"
#include "engine/vntlog.h"
#include "engine/vntmemini.h"
#include "engine/vntmouse.h"
#include "machine/machine.h"
#include "wdint.h"

namespace {

// Buffer and memory sizes are read from the first section, the TTY and mouse preferences from the
// second, and the TTY delay from the third.
constexpr char kSection[] = "ZRA 3.0";
constexpr char kClientSection[] = "Farscope";
constexpr char kWdSection[] = "WinStationDriver";
// The receive buffer holds at least the longest fixed-length payload (7 bytes) whatever the
// configured BufferLength.
constexpr uint16_t kReceiveMin = 8;

}  // namespace

// WdProcTable's own procedures (slots 5 to 7 are in wdinfo.cc).
namespace wdproc {
Status WdLoad(void* instance, void* argument);
Status WdUnload(void* instance, void* argument);
Status WdOpen(void* instance, void* argument);
Status WdClose(void* instance, void* argument);
Status WdModuleInfo(void* instance, void* argument);
}  // namespace wdproc
using wdproc::WdClose;
using wdproc::WdLoad;
using wdproc::WdOpen;
using wdproc::WdUnload;

namespace {

// The order has to match the kWdProc slot numbers in wsdrv.h, because callers pick a procedure by
// its index.
const ModuleProc WdProcTable[kWdProcCount] = {
    WdLoad,
    WdUnload,
    WdOpen,
    WdClose,
    wdproc::WdModuleInfo,
    WdPollProc,
    WdQueryInformationProc,
    WdSetInformationProc,
};

WdInstance* Wd(void* instance) {
  return static_cast<WdInstance*>(instance);
}

}  // namespace

// Publishes the table and the instance in the link; nothing is allocated or opened until WdOpen.
Status wdproc::WdLoad(void* instance, void* argument) {
  auto* link = static_cast<ModuleLink*>(argument);
  if (link == nullptr) return ERR_NULL_POINTER;
  link->proc_count = kWdProcCount;
  link->procedures = WdProcTable;
  link->instance = instance;
  return STATUS_SUCCESS;
}

// Only clears the link. The memory taken at open is given back by WdClose, so the close has to
// come first.
Status wdproc::WdUnload(void*, void* argument) {
  auto* link = static_cast<ModuleLink*>(argument);
  if (link == nullptr) return ERR_NULL_POINTER;
  link->proc_count = 0;
  link->procedures = nullptr;
  link->instance = nullptr;
  return STATUS_SUCCESS;
}

namespace {

// Binding callbacks.
Status BindAlloc(void* owner, OutBuf** buffer) {
  // The stack's own packets come out of the same pool as channel output, so both compete for the
  // same buffers.
  if (buffer == nullptr) return ERR_NULL_POINTER;
  return WdBufferTake(Wd(owner), buffer);
}

// Bound for both a finished and a failed buffer: either way it goes back to the pool, and the
// failure is not reported further up.
Status BindReturn(void* owner, OutBuf* buffer) {
  if (buffer != nullptr) WdBufferReturn(Wd(owner), buffer);
  return STATUS_SUCCESS;
}

// Codes other than protocol-up are accepted without effect.
Status BindNotify(void* owner, uint16_t code, void*, uint16_t) {
  if (code == kPdNotifyProtocolUp) Wd(owner)->flags |= kWdProtocolMode;
  return STATUS_SUCCESS;
}

// An unknown class or a missing buffer also returns STATUS_SUCCESS, with nothing written.
Status BindQuery(void* owner, uint16_t info_class, void* buffer, uint16_t size) {
  if (info_class == kPdQueryProtocolVersion && buffer != nullptr && size >= 1) {
    *static_cast<uint8_t*>(buffer) = Wd(owner)->server_protocol_version;
  }
  return STATUS_SUCCESS;
}

// ClibMalloc takes a 16-bit size, and 65536 would reach it as 0, so larger requests use the far
// allocator. A size of 0 gives null, which callers can't tell from a lack of memory.
void* Allocate(WdInstance* wd, uint32_t size) {
  if (size == 0) return nullptr;
  return size <= 0xFFFF ? wd->clib->ClibMalloc(static_cast<uint16_t>(size))
                        : wd->clib->ClibMallocFar(size);
}

// The session state set up at open.
void StateSetUp(WdInstance* wd) {
  // The whole state is overwritten, and pointers in it are not freed; that is why WdOpen closes an
  // open driver before it gets here.
  WdState* st = wd->state;
  *st = WdState{};
  st->text_attribute = 7;
  st->text_mode_index = 1;
  if (wd->memini->MemIniGetBool(kClientSection, "DosConnectTTY", 1) != 0) {
    st->flags1 |= kWs1EchoTty;
  }
  wd->connect_tty_delay = wd->memini->MemIniGetLong(kWdSection, "ConnectTTYDelay", 1000);
  wd->mouse->MouseSetExtent(0, 0);
  // A successful reset is what counts as a mouse being present; WdModuleInfo reports this flag.
  if (wd->mouse->MouseReset() == STATUS_SUCCESS) st->flags0 |= kWs0MousePresent;
  // Only zero or non-zero matters here: the default of 500 turns double clicks on, 0 turns them
  // off, and the time itself is not kept.
  if (wd->memini->MemIniGetLong(kClientSection, "MouseDoubleClickTimer", 500) != 0) {
    st->flags2 |= kWs2DoubleClick;
  }
  uint16_t boot = wd->clib->ClibGetBootDrive();
  uint32_t serial = 0;
  // If the call fails, the serial number keeps its initial value and the open goes on.
  if (wd->clib->ClibGetMediaId(boot, &serial) == 0) st->volume_serial = serial;
  st->keyboard_mode = kKbdModeCharacters;
  wd->kbd->KbdSetMode(kKbdModeCharacters);
  WdTextModesInit(wd);
}

// Resetting the whole area clears the pointer and the sizes together, so a second call finds no
// buffer to free.
void FreeReceive(WdInstance* wd) {
  if (wd->receive.buffer != nullptr) wd->clib->ClibFree(wd->receive.buffer);
  wd->receive = WdReceiveArea{};
}

}  // namespace

// Copies the parameters, reads the settings, asks the stack for its buffer sizes, builds the pool,
// the state and the receive buffer, and binds to the stack last. The order matters: once bound,
// the lower driver can ask for buffers and deliver data, so all of that has to exist by then.
Status wdproc::WdOpen(void* instance, void* argument) {
  WdInstance* wd = Wd(instance);
  auto* params = static_cast<WdOpenParams*>(argument);
  // The log and the reducer are not required here; WdLog and WdSendBuffer test for them before
  // use.
  if (params == nullptr || params->clib == nullptr || params->memini == nullptr ||
      params->stack_link == nullptr || params->video == nullptr || params->kbd == nullptr ||
      params->mouse == nullptr) {
    return ERR_NULL_POINTER;
  }
  if (wd->open) WdClose(wd, nullptr);  // a second open starts from a closed driver
  // The state pointer is set once, when the module is loaded, so it has to be carried over the
  // reset of the instance.
  WdState* state = wd->state;
  *wd = WdInstance{};
  wd->state = state;
  wd->module = params->module;
  wd->clib = params->clib;
  wd->video = params->video;
  wd->kbd = params->kbd;
  wd->mouse = params->mouse;
  wd->timer = params->timer;
  wd->xms = params->xms;
  wd->log = params->log;
  wd->memini = params->memini;
  wd->reducer = params->reducer;
  wd->stack = params->stack_link;
  std::memcpy(&wd->open_reserved, params->reserved, sizeof wd->open_reserved);
  wd->header_reserve = params->header_reserve;
  wd->trailer_reserve = params->trailer_reserve;
  wd->per_buffer_reserve = params->per_buffer_reserve;
  if (params->flags & kStackOneMoreBuffer) wd->flags |= kWdExtraBuffer;
  if (params->flags & kStackDoubles) wd->flags |= kWdDoubleWrite;
  if (params->flags & 0x0004) wd->flags |= kWdOpenBit2;
  wd->client_type = 1;
  wd->window = 4096;

  const VntMemIni* ini = wd->memini;
  wd->xms_reserve = ini->MemIniGetLong(kSection, "XmsReserve", 0);
  wd->low_mem_reserve = ini->MemIniGetLong(kSection, "LowMemReserve", 51200);
  // This is the largest payload accepted from the server: it sets the receive limit and is handed
  // to virtual drivers as max_payload.
  wd->buffer_length = ini->MemIniGetInt(kSection, "BufferLength", 2048);

  uint8_t buffer_record[kPdBufferParamsSize] = {};
  uint16_t returned = 0;
  Status status =
      WdStackQuery(wd, PDINFO_BUFFER_PARAMS, buffer_record, sizeof buffer_record, &returned);
  if (status != STATUS_SUCCESS) return status;
  PdBufferParams buffer_params{};
  PdBufferParamsDecode(buffer_record, &buffer_params);
  wd->out_buf_count_host = buffer_params.out_buf_count_host;
  wd->out_buf_count_client = buffer_params.out_buf_count_client;
  // A buffer must hold at least a few payload bytes beside the stack's reserves, and the pool at
  // least one buffer: otherwise nothing could ever be sent.
  if (buffer_params.out_buf_count_client == 0 ||
      buffer_params.out_buf_length <= uint32_t{wd->header_reserve} + wd->trailer_reserve + 8) {
    // With reserves of 10 and 6 bytes, a length of 24 is refused and 25 is accepted, leaving 9
    // bytes for payload.
    return ERR_INVALID_BUFFER_SIZE;
  }
  status = WdPoolBuild(wd, buffer_params.out_buf_length, buffer_params.out_buf_count_client);
  if (status != STATUS_SUCCESS) return status;

  StateSetUp(wd);

  // A BufferLength of 4 gives a buffer of 8 bytes, while the limit set below stays at 4.
  uint16_t room = wd->buffer_length > kReceiveMin ? wd->buffer_length : kReceiveMin;
  wd->receive.buffer = static_cast<uint8_t*>(Allocate(wd, room));
  if (wd->receive.buffer == nullptr) {
    FreeReceive(wd);
    WdPoolFree(wd);
    return ERR_NO_MEMORY;
  }
  wd->receive.capacity = room;
  wd->receive.limit = wd->buffer_length;

  PdUpperBinding binding{};
  binding.owner = wd;
  binding.PdOutBufAlloc = BindAlloc;
  binding.PdOutBufError = BindReturn;
  binding.PdOutBufDone = BindReturn;
  binding.PdReceiveData = WdReceiveData;
  binding.PdUpperNotify = BindNotify;
  binding.PdUpperQuery = BindQuery;
  // The address of the instance goes down as the owner, and every callback gets it back as its
  // first argument.
  status = WdStackSet(wd, PDINFO_BIND, &binding, kPdUpperBindingSize);
  if (status != STATUS_SUCCESS) {
    FreeReceive(wd);
    WdPoolFree(wd);
    return status;
  }
  params->channel_count = kWdChannels;
  // Set only when everything has succeeded. WdClose does nothing while this is false, so each
  // failure above has to free what it had built.
  wd->open = true;
  return STATUS_SUCCESS;
}

// Takes the driver down from the stack side inwards: first no more output and callbacks, then the
// memory those callbacks use. Closing a driver that is not open is accepted and does nothing.
Status wdproc::WdClose(void* instance, void*) {
  WdInstance* wd = Wd(instance);
  if (!wd->open) return STATUS_SUCCESS;
  // The flush comes while the binding still stands, so the stack can hand buffers back. WdPoolFree
  // reaches only the free list and the current buffer, not one the stack still holds.
  WdStackSet(wd, PDINFO_FLUSH_OUTPUT, nullptr, 0);
  PdUpperBinding unbind{};
  // An empty binding takes the callbacks away before the pool and the receive buffer are freed; a
  // later call would work on freed memory.
  WdStackSet(wd, PDINFO_BIND, &unbind, kPdUpperBindingSize);
  WdBeepStop(wd);
  WdReducerFree(wd);
  if (wd->host_name != nullptr) wd->clib->ClibFree(wd->host_name);
  wd->host_name = nullptr;
  WdNamedDataFree(wd);
  WdState* st = wd->state;
  if (st->channel_list != nullptr) wd->clib->ClibFree(st->channel_list);
  st->channel_list = nullptr;
  if (st->module_list != nullptr) wd->clib->ClibFree(st->module_list);
  st->module_list = nullptr;
  st->module_count = 0;
  WdBacklogFree(wd, &st->keys);
  WdBacklogFree(wd, &st->mouse);
  WdPoolFree(wd);
  FreeReceive(wd);
  wd->open = false;
  return STATUS_SUCCESS;
}

// Gathers the record from the settings, the state and the clock at the time of the call, then
// encodes it into the caller's buffer.
Status wdproc::WdModuleInfo(void* instance, void* argument) {
  WdInstance* wd = Wd(instance);
  auto* request = static_cast<DriverModuleInfoRequest*>(argument);
  if (request == nullptr) return ERR_NULL_POINTER;
  WdState* st = wd->state;
  ::WdModuleInfo info{};
  info.head.module_class = kWdModuleClass;
  info.head.version_low = kWdVersionLow;
  info.head.version_high = kWdVersionHigh;
  std::memcpy(info.head.host_name, kWdHostModuleName, sizeof kWdHostModuleName);
  info.volume_serial = st->volume_serial;
  ClibDate date{};
  ClibTime time{};
  wd->clib->ClibGetDate(&date);
  wd->clib->ClibGetTime(&time);
  info.day = date.day;
  info.month = date.month;
  info.year = date.year;
  info.hour = time.hour;
  info.minute = time.minute;
  info.second = time.second;
  info.hundredths = time.hundredths;
  if (st->channel_table != nullptr && st->channel_table_count > kDisplayChannel &&
      st->channel_table[kDisplayChannel] != nullptr) {
    info.flags |= kWdInfoDisplayDriver;
  }
  if (st->flags0 & kWs0MousePresent) info.flags |= kWdInfoMouse;
  if (st->flags2 & kWs2DoubleClick) info.flags |= kWdInfoDoubleClick;
  uint16_t rows = 0;
  WdModeList(wd, info.video_modes, kWdMaxVideoModeRows, &rows);
  info.video_mode_count = rows;
  info.buffer_length = wd->buffer_length;
  info.out_buf_count_host = wd->out_buf_count_host;
  info.out_buf_built = wd->out_buf_built;
  info.client_type = wd->client_type;
  // The list holds the names asked for through WdChannelNumber so far, so drivers have to query
  // their channels before this for the names to be included.
  if (st->channel_list != nullptr) {
    info.channel_count = st->channel_list->count;
    std::memcpy(info.channels, st->channel_list->rows,
                sizeof(WdChannelRow) * st->channel_list->count);
  }
  info.client_to_server_power = wd->client_to_server_power;
  info.server_to_client_power = wd->server_to_client_power;
  info.window = wd->window;
  uint16_t needed = 0;
  // A missing buffer is passed as size 0, so the encoder has no room to write to. request->size
  // changes only when the buffer was too small, and then tells the caller what to provide.
  Status status = WdModuleInfoEncode(info, static_cast<uint8_t*>(request->buffer),
                                     request->buffer != nullptr ? request->size : 0, &needed);
  if (status == ERR_BUFFER_TOO_SMALL) request->size = needed;
  return status;
}

namespace {

// Builds the driver's static data inside the module's image and ties the instance to its state, a
// link that WdOpen preserves. The load status is returned before the resident size is set.
uint16_t LoadWsdrv(void* link, uint16_t segment) {
  auto* data = new (ModuleImageData(segment)) WsdrvData{};
  data->instance.state = &data->state;
  Status status = WdLoad(&data->instance, link);
  if (status != STATUS_SUCCESS) return status;
  static_cast<ModuleLink*>(link)->resident_paras = ModuleResidentParas(sizeof(WsdrvData));
  return STATUS_SUCCESS;
}

const machine::ModuleDescriptor kDescriptor = {"WSDRV", LoadWsdrv, sizeof(WsdrvData)};

}  // namespace

const machine::ModuleDescriptor* WsdrvModule() {
  return &kDescriptor;
}

// ---------------------------------------------------------------------------------------------
// The pool.

Status WdPoolBuild(WdInstance* wd, uint16_t length, uint16_t count) {
  // A pool that already has this length and count is kept as it is; any other is freed and built
  // anew.
  if (wd->out_buf_built != 0 && length == wd->out_buf_length && count == wd->out_buf_built) {
    return STATUS_SUCCESS;
  }
  WdPoolFree(wd);
  for (uint16_t i = 0; i < count; ++i) {
    auto* buffer = static_cast<OutBuf*>(Allocate(wd, sizeof(OutBuf)));
    uint8_t* memory = static_cast<uint8_t*>(Allocate(wd, length));
    void* area = nullptr;
    if (wd->per_buffer_reserve != 0) area = Allocate(wd, wd->per_buffer_reserve);
    // The pieces of this round are not on the free list yet, so they are freed one by one here;
    // WdPoolFree then releases the buffers of the earlier rounds.
    if (buffer == nullptr || memory == nullptr ||
        (wd->per_buffer_reserve != 0 && area == nullptr)) {
      if (buffer != nullptr) wd->clib->ClibFree(buffer);
      if (memory != nullptr) wd->clib->ClibFree(memory);
      if (area != nullptr) wd->clib->ClibFree(area);
      WdPoolFree(wd);
      return ERR_NO_MEMORY;
    }
    std::memset(buffer, 0, sizeof(OutBuf));
    if (area != nullptr) std::memset(area, 0, wd->per_buffer_reserve);
    buffer->memory = memory;
    buffer->per_buffer = static_cast<uint8_t*>(area);
    // Each buffer goes to the head of the list, so the one built last is the first to be taken.
    buffer->next = wd->free_list;
    wd->free_list = buffer;
    ++wd->out_buf_built;
    ++wd->out_buf_free;
  }
  wd->out_buf_length = length;
  // The payload room of one buffer: a length of 1024 with reserves of 16 and 4 gives 1004. WdOpen
  // has refused lengths that the reserves would use up, so this doesn't wrap below zero.
  wd->out_buf_capacity = static_cast<uint16_t>(length - wd->header_reserve - wd->trailer_reserve);
  return STATUS_SUCCESS;
}

void WdPoolFree(WdInstance* wd) {
  // The current buffer is off the free list, so it is put back first for the loop below to free
  // it; what it held is lost.
  if (wd->current != nullptr) {
    WdBufferReturn(wd, wd->current);
    wd->current = nullptr;
  }
  while (wd->free_list != nullptr) {
    OutBuf* buffer = wd->free_list;
    wd->free_list = buffer->next;
    if (buffer->memory != nullptr) wd->clib->ClibFree(buffer->memory);
    if (buffer->per_buffer != nullptr) wd->clib->ClibFree(buffer->per_buffer);
    wd->clib->ClibFree(buffer);
  }
  wd->out_buf_built = 0;
  wd->out_buf_free = 0;
  wd->out_buf_length = 0;
  wd->out_buf_capacity = 0;
}

Status WdBufferTake(WdInstance* wd, OutBuf** out) {
  OutBuf* buffer = wd->free_list;
  if (buffer == nullptr) return ERR_NO_OUTPUT_BUFFER;
  // Read before OutBufTake works on the buffer, so the list doesn't depend on what that leaves in
  // it.
  OutBuf* next = buffer->next;
  // The list and the count change only after this succeeds; on failure the buffer stays in the
  // pool and `*out` is not written.
  if (OutBufTake(buffer, wd->out_buf_length, wd->header_reserve, wd->trailer_reserve) !=
      STATUS_SUCCESS) {
    return ERR_INVALID_BUFFER_SIZE;
  }
  wd->free_list = next;
  --wd->out_buf_free;
  *out = buffer;
  return STATUS_SUCCESS;
}

// The buffer must not be on the list already: returning it twice in a row would link it to itself
// and count it twice. The count feeds the room check in WdChannelReserve, so it has to match the
// list.
void WdBufferReturn(WdInstance* wd, OutBuf* buffer) {
  buffer->next = wd->free_list;
  wd->free_list = buffer;
  ++wd->out_buf_free;
}

// Takes the buffer over whatever the result, so the caller must not use or return it afterwards.
Status WdSendBuffer(WdInstance* wd, OutBuf* buffer) {
  if (wd->compressor_active != 0 && wd->reducer != nullptr && buffer->length > 0) {
    // The payload goes to the history ring and the buffer becomes one reducer block in place.
    uint32_t consumed = 0;
    Status status = ReducerCompressBuffer(wd->reducer, &wd->compressor, buffer, &consumed);
    if (status != STATUS_SUCCESS) {
      // Sent as it is, the buffer would put the server's expander out of step.
      WdBufferReturn(wd, buffer);
      return status;
    }
    // Only bytes that went through the reducer are counted here, as the reducer reports them; a
    // buffer sent uncompressed adds nothing.
    wd->byte_counter += consumed;
  }
  const ModuleProc write = ModuleProcAt(wd->stack, kPdProcWrite);
  if (write == nullptr) {
    WdBufferReturn(wd, buffer);
    return ERR_BAD_PROC_INDEX;
  }
  PdWriteRequest request{};
  request.buffer = buffer;
  // From here the buffer belongs to the stack and comes back through the bound PdOutBufDone or
  // PdOutBufError, so it is not returned to the pool here, even on an error.
  return write(wd->stack->instance, &request);
}

Status WdStackQuery(WdInstance* wd, uint16_t info_class, void* buffer, uint16_t size,
                    uint16_t* length) {
  const ModuleProc query = ModuleProcAt(wd->stack, kPdProcQueryInformation);
  // `*length` stays unwritten on this path, which is why callers set it to 0 beforehand. Past this
  // point it is written even when the query fails.
  if (query == nullptr) return ERR_BAD_PROC_INDEX;
  DriverInfoRequest request{info_class, buffer, size, 0};
  Status status = query(wd->stack->instance, &request);
  if (length != nullptr) *length = request.length;
  return status;
}

Status WdStackSet(WdInstance* wd, uint16_t info_class, void* buffer, uint16_t size) {
  const ModuleProc set = ModuleProcAt(wd->stack, kPdProcSetInformation);
  if (set == nullptr) return ERR_BAD_PROC_INDEX;
  DriverInfoRequest request{info_class, buffer, size, 0};
  return set(wd->stack->instance, &request);
}

void WdDropCurrent(WdInstance* wd) {
  if (wd->current == nullptr) return;
  // With a length of 0, the commit returns the buffer to the pool instead of sending it.
  wd->current->length = 0;
  WdChannelCommit(WdContext(wd));
}

Status WdSendCommand(WdInstance* wd, uint8_t code, const void* payload, uint16_t length) {
  uint8_t header[3];
  uint16_t size = WdCommandHeader(kWdFromClient, code, length, header);
  if (size == 0) return ERR_INVALID_PARAMETER;
  // Asks for room for the longest header, 3 bytes, even if a shorter one is used: a payload of 5
  // asks for 8. Nothing has been written yet, so a refusal needs no clean-up.
  Status status = WdChannelReserve(WdContext(wd), static_cast<uint16_t>(length + 3));
  if (status != STATUS_SUCCESS) return status;
  status = WdChannelAppend(WdContext(wd), header, size);
  if (status == STATUS_SUCCESS && length > 0) {
    status = WdChannelAppend(WdContext(wd), payload, length);
  }
  if (status == STATUS_SUCCESS) status = WdChannelCommit(WdContext(wd));
  // Drops the part still waiting in the current buffer, so that a later commit doesn't send a
  // broken command. Buffers that filled up on the way have already gone out.
  if (status != STATUS_SUCCESS) WdDropCurrent(wd);
  return status;
}

uint32_t WdNow() {
  return UtilMsSinceMidnight();
}

// The clock starts again at midnight, so the two times can't simply be compared: the deadline
// counts as reached when less than half a day has passed since it. A deadline 100 ms before
// midnight checked 50 ms after it gives 150, so it is reached. Deadlines must therefore lie less
// than half a day ahead.
bool WdReached(uint32_t deadline, uint32_t now) {
  return UtilElapsedMs(deadline, now) < kMsPerDay / 2;
}

Status WdModuleInfoProcForSelf(WdInstance* wd, DriverModuleInfoRequest* request) {
  return wdproc::WdModuleInfo(wd, request);
}

// Does nothing without a log. The text is built in a 256-byte line first, which bounds its length.
void WdLog(WdInstance* wd, const char* format, ...) {
  if (wd->log == nullptr || wd->log->LogPrintf == nullptr) return;
  char line[256];
  va_list args;
  va_start(args, format);
  ClibFormat(line, sizeof line, format, args, machine::CurrentFarAddress);
  va_end(args);
  // The finished line goes through "%s", so a percent sign in it is not read as a format again.
  wd->log->LogPrintf(kLogClassNormal, kLogEventConnect, "WSDRV: %s", line);
}
