// Virtual channels: channel numbers by name, registration of the virtual drivers' input
// routines, the four output routines every sender writes through, and the dispatch of incoming
// channel data and channel control.
#include <cstring>

#include "engine/vntclib.h"
#include "wdint.h"

// The padding blanks take part in the comparison, so "VNTPN" without them is not the built-in
// name. Numbers 12, 13, 15 and 18 to 31 are absent here, which leaves them for names that
// WdChannelNumber meets for the first time.
const WdFixedChannel WdFixedChannelTable[] = {
    {"VNTSCRN", 0},  {"VNTLPT1", 1},  {"VNTLPT2", 2},  {"VNTRES3", 3},
    {"VNTCPM ", 4},  {"VNTCOM1", 5},  {"VNTCOM2", 6},  {"VNTRES4", 7},
    {"VNTCCM ", 8},  {"VNTPN  ", 9},  {"VNTCDM ", 10}, {"VNTPASS", 11},
    {"OEMOEM ", 14}, {"OEMOEM2", 16}, {"VNTCLIP", 17}, {"", 0},
};

namespace {

char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The names as NUL-terminated strings, letters compared without case; `query` is read at most
// up to its 8th character.
bool SameName(const char* query, const char* name) {
  // The end must be met in both names within 8 characters: "vntlpt1" equals "VNTLPT1", but a name
  // with 8 characters before its NUL equals nothing, not even itself.
  for (int i = 0; i < 8; ++i) {
    if (Upper(query[i]) != Upper(name[i])) return false;
    if (query[i] == '\0') return true;
  }
  return false;
}

bool BuiltInNumber(uint16_t number) {
  for (const WdFixedChannel* row = WdFixedChannelTable; row->name[0] != '\0'; ++row) {
    if (row->number == number) return true;
  }
  return false;
}

// The row of `name` in the list, or null.
const WdChannelRow* Listed(const WdChannelList* list, const char* name) {
  for (uint16_t i = 0; i < list->count; ++i) {
    if (SameName(name, list->rows[i].name)) return &list->rows[i];
  }
  return nullptr;
}

bool NumberListed(const WdChannelList* list, uint16_t number) {
  for (uint16_t i = 0; i < list->count; ++i) {
    if (list->rows[i].number == number) return true;
  }
  return false;
}

// Copies at most 7 characters into a zeroed field, so a longer name would be cut; WdChannelNumber
// turns such names away before it adds them. A full list is left as it is.
void Append(WdChannelList* list, const char* name, uint16_t number) {
  if (list->count >= kWdChannels) return;
  WdChannelRow* row = &list->rows[list->count++];
  std::memset(row->name, 0, sizeof row->name);
  for (int i = 0; i < 7 && name[i] != '\0'; ++i) row->name[i] = name[i];
  row->number = number;
}

}  // namespace

// Looks the name up among the built-in channels, then in the list of names already asked for, and
// otherwise gives it the lowest free number and lists it. A name that gets no number still returns
// STATUS_SUCCESS, so the caller has to test the number for kWdNoChannel.
Status WdChannelNumber(WdInstance* wd, VdChannelQuery* query) {
  if (query == nullptr) return ERR_NULL_POINTER;
  query->number = kWdNoChannel;
  if (query->name == nullptr) return STATUS_SUCCESS;
  WdState* st = wd->state;
  // The list is made at the first query that needs it, and tried again at the next one if memory
  // was short. Built-in names are answered even without it.
  if (st->channel_list == nullptr) {
    st->channel_list = static_cast<WdChannelList*>(wd->clib->ClibMalloc(sizeof(WdChannelList)));
    if (st->channel_list != nullptr) std::memset(st->channel_list, 0, sizeof(WdChannelList));
  }
  WdChannelList* list = st->channel_list;
  for (const WdFixedChannel* row = WdFixedChannelTable; row->name[0] != '\0'; ++row) {
    if (SameName(query->name, row->name)) {
      query->number = row->number;
      // A name already listed is not listed again: the list holds 32 rows at most.
      if (list != nullptr && Listed(list, query->name) == nullptr) {
        Append(list, query->name, row->number);
      }
      return STATUS_SUCCESS;
    }
  }
  // A name of 8 or more characters would be cut when listed and so never be found again; each
  // query for it would use up another number.
  if (strnlen(query->name, 8) > 7) return STATUS_SUCCESS;
  // Without the list no number can be handed out safely.
  if (list == nullptr) return STATUS_SUCCESS;
  if (const WdChannelRow* row = Listed(list, query->name)) {
    query->number = row->number;
    return STATUS_SUCCESS;
  }
  // With an empty list the first new name gets 12, as 0 to 11 are built in; the next ones get 13,
  // 15 (14 is built in) and 18 (16 and 17 are). Built-in numbers are skipped even when nobody has
  // asked for them yet.
  for (uint16_t number = 0; number < kWdChannels; ++number) {
    if (BuiltInNumber(number) || NumberListed(list, number)) continue;
    if (list->count >= kWdChannels) break;
    Append(list, query->name, number);
    query->number = number;
    break;
  }
  return STATUS_SUCCESS;
}

// A second registration for a channel replaces the first. Every driver gets the same four routines
// and the same context, so all channels write into one shared current buffer and a packet must be
// finished before another is begun.
Status WdChannelRegister(WdInstance* wd, VdChannelRegistration* registration) {
  if (registration == nullptr) return ERR_NULL_POINTER;
  if (registration->channel >= kWdChannels) return ERR_INVALID_PARAMETER;
  WdChannelRowState* row = &wd->state->channels[registration->channel];
  row->context = registration->driver_context;
  row->input = registration->input;
  registration->output = WdContext(wd);
  registration->reserve = WdChannelReserve;
  registration->append = WdChannelAppend;
  registration->commit = WdChannelCommit;
  registration->begin = WdChannelBegin;
  registration->max_payload = wd->buffer_length;
  return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// The output routines.

Status WdChannelReserve(WdOutputContext* context, uint16_t count) {
  WdInstance* wd = WdFromContext(context);
  uint16_t ignored = 0;
  // The status of the query is itself the window answer; the returned length has no use here.
  Status window = WdStackQuery(wd, PDINFO_SEND_WINDOW, nullptr, 0, &ignored);
  // This only checks for room: no buffer is taken from the pool, so the answer holds just until
  // something else writes.
  return StackWriteRoom(window, count, wd->out_buf_capacity, WdStackFlags(wd), wd->out_buf_free);
}

// Turns the driver's own flag bits back into the stack's, the reverse of what WdOpen does with the
// flags in its parameters.
uint16_t WdStackFlags(const WdInstance* wd) {
  uint16_t stack_flags = 0;
  if (wd->flags & kWdExtraBuffer) stack_flags |= kStackOneMoreBuffer;
  if (wd->flags & kWdDoubleWrite) stack_flags |= kStackDoubles;
  return stack_flags;
}

Status WdChannelAppend(WdOutputContext* context, const void* data, uint16_t count) {
  WdInstance* wd = WdFromContext(context);
  const uint8_t* from = static_cast<const uint8_t*>(data);
  while (count > 0) {
    // A buffer is taken only when there is a byte to write, so a count of 0 leaves the pool
    // untouched.
    if (wd->current == nullptr) {
      Status status = WdBufferTake(wd, &wd->current);
      if (status != STATUS_SUCCESS) return status;
    }
    OutBuf* buffer = wd->current;
    uint16_t room = static_cast<uint16_t>(buffer->capacity - buffer->length);
    // With 90 of 100 bytes used and 25 to write, 10 go in and the full buffer is sent; the other
    // 15 start the next buffer and wait there for the commit.
    uint16_t take = room < count ? room : count;
    std::memcpy(buffer->data + buffer->length, from, take);
    buffer->length = static_cast<uint16_t>(buffer->length + take);
    from += take;
    count = static_cast<uint16_t>(count - take);
    if (buffer->length >= buffer->capacity) {
      // Cleared before the send because WdSendBuffer gives the buffer away, to the stack or back
      // to the pool, and nothing may be appended to it after that.
      wd->current = nullptr;
      Status status = WdSendBuffer(wd, buffer);
      if (status != STATUS_SUCCESS) return status;
    }
  }
  return STATUS_SUCCESS;
}

Status WdChannelCommit(WdOutputContext* context) {
  WdInstance* wd = WdFromContext(context);
  OutBuf* buffer = wd->current;
  // There is no current buffer when the last append filled one exactly, as that buffer has already
  // been sent.
  if (buffer == nullptr) return STATUS_SUCCESS;
  wd->current = nullptr;
  // An empty buffer goes back to the pool unsent; WdDropCurrent relies on this to throw away
  // unfinished output.
  if (buffer->length == 0) {
    WdBufferReturn(wd, buffer);
    return STATUS_SUCCESS;
  }
  return WdSendBuffer(wd, buffer);
}

Status WdChannelBegin(WdOutputContext* context, uint16_t channel, uint16_t length) {
  // A packet without data would be written as a 1-byte packet whose byte never comes: the
  // stream would lose its step, so a length of 0 is refused.
  if (channel >= kWdChannels) return ERR_INVALID_PARAMETER;
  uint8_t header[4];
  // A size of 0 means the length cannot be put into a header. After a header is written the caller
  // has to append exactly `length` bytes, since the receiver counts them from it.
  uint16_t size = WdVcWriteHeader(static_cast<uint8_t>(channel), length, header);
  if (size == 0) return ERR_INVALID_PARAMETER;
  return WdChannelAppend(context, header, size);
}

// ---------------------------------------------------------------------------------------------
// Virtual drivers.

Status WdCallVd(WdInstance* wd, uint16_t channel, uint16_t procedure, void* argument) {
  WdState* st = wd->state;
  // The table has a length of its own, so the channel is checked against that count and not
  // against kWdChannels.
  if (st->channel_table == nullptr || channel >= st->channel_table_count) return ERR_VD_NOT_FOUND;
  ModuleLink* link = st->channel_table[channel];
  const ModuleProc proc = ModuleProcAt(link, procedure);
  if (proc == nullptr) return ERR_VD_NOT_FOUND;
  return proc(link->instance, argument);
}

// A driver that serves several channels stands in the table once for each. This is true only at
// its lowest channel, so a walk over the channels can address each driver once: with one driver at
// 1 and 2, it is true for 1 and false for 2.
bool WdFirstChannelOfDriver(WdInstance* wd, uint16_t channel) {
  WdState* st = wd->state;
  if (st->channel_table == nullptr || channel >= st->channel_table_count) return false;
  ModuleLink* link = st->channel_table[channel];
  if (link == nullptr) return false;
  for (uint16_t lower = 0; lower < channel; ++lower) {
    if (st->channel_table[lower] == link) return false;
  }
  return true;
}

Status WdVdSet(WdInstance* wd, uint16_t channel, uint16_t info_class, void* buffer, uint16_t size) {
  DriverInfoRequest request{info_class, buffer, size, 0};
  return WdCallVd(wd, channel, kProcSetInformation, &request);
}

void WdHandleVcWrite(WdInstance* wd, const uint8_t* payload, uint16_t length) {
  uint8_t channel = 0;
  const uint8_t* data = nullptr;
  uint16_t count = 0;
  if (!WdDecodeVcWrite(payload, length, &channel, &data, &count)) return;
  if (channel >= kWdChannels) return;  // names no channel: dropped
  const WdChannelRowState& row = wd->state->channels[channel];
  // Data for a channel without a registered input routine is dropped.
  if (row.input == nullptr) return;
  row.input(row.context, channel, data, count);
}

void WdHandleVcControl(WdInstance* wd, const uint8_t* payload, uint16_t length) {
  uint8_t channel = 0, value = 0;
  if (!WdDecodeVcControl(payload, length, &channel, &value)) return;
  // The channel byte comes from the server: only a channel of the table is addressed.
  if (channel >= kWdChannels) return;
  // The record lives on this stack frame, so it is valid only during the call to the driver.
  uint8_t record[2] = {channel, value};
  WdVdSet(wd, channel, VDINFO_CHANNEL_CONTROL, record, sizeof record);  // 1022 ignored
}
