// The receive path: everything the server sends arrives through the stack binding's
// PdReceiveData. Reducer blocks are gathered whole and expanded, the TTY scanner sees the stream
// before the protocol starts, and then the stream parser splits it into commands by the receive
// command table.
#include <cstring>

#include "engine/vntmouse.h"
#include "wdint.h"

namespace {

// Stands in for command 0x32, whose payload is parsed and thrown away. Unlike a null table entry,
// it takes Dispatch through the normal call and on to the receive_error test.
void Ignore(WdInstance*, const uint8_t*, uint16_t) {}

}  // namespace

// Codes 0x00 to 0x3B: the length code and the handler (none: parsed and dropped).
const WdReceiveCommand WdReceiveCommandTable[kWdCommandCount] = {
    {kWdCommandLengths[0x00], WdHandleInitRequest},
    {kWdCommandLengths[0x01], nullptr},
    {kWdCommandLengths[0x02], WdHandleInitResponse},
    {kWdCommandLengths[0x03], WdHandleAnswerMode},
    {kWdCommandLengths[0x04], nullptr},
    {kWdCommandLengths[0x05], WdHandleTerminate},
    {kWdCommandLengths[0x06], nullptr},
    {kWdCommandLengths[0x07], nullptr},
    {kWdCommandLengths[0x08], WdHandleOutputStopped},
    {kWdCommandLengths[0x09], nullptr},
    {kWdCommandLengths[0x0A], nullptr},
    {kWdCommandLengths[0x0B], nullptr},
    {kWdCommandLengths[0x0C], nullptr},
    {kWdCommandLengths[0x0D], nullptr},
    {kWdCommandLengths[0x0E], nullptr},
    {kWdCommandLengths[0x0F], nullptr},
    {kWdCommandLengths[0x10], WdHandleTextCommand<0x10>},
    {kWdCommandLengths[0x11], nullptr},
    {kWdCommandLengths[0x12], WdHandleTextCommand<0x12>},
    {kWdCommandLengths[0x13], nullptr},
    {kWdCommandLengths[0x14], WdHandleTextCommand<0x14>},
    {kWdCommandLengths[0x15], WdHandleTextCommand<0x15>},
    {kWdCommandLengths[0x16], WdHandleTextCommand<0x16>},
    {kWdCommandLengths[0x17], WdHandleTextCommand<0x17>},
    {kWdCommandLengths[0x18], WdHandleTextCommand<0x18>},
    {kWdCommandLengths[0x19], WdHandleTextCommand<0x19>},
    {kWdCommandLengths[0x1A], WdHandleTextCommand<0x1A>},
    {kWdCommandLengths[0x1B], WdHandleTextCommand<0x1B>},
    {kWdCommandLengths[0x1C], WdHandleMousePosition},
    {kWdCommandLengths[0x1D], WdHandlePointerVisible},
    {kWdCommandLengths[0x1E], WdHandleTextCommand<0x1E>},
    {kWdCommandLengths[0x1F], WdHandleTextCommand<0x1F>},
    {kWdCommandLengths[0x20], WdHandleTextCommand<0x20>},
    {kWdCommandLengths[0x21], WdHandleTextCommand<0x21>},
    {kWdCommandLengths[0x22], WdHandleTextCommand<0x22>},
    {kWdCommandLengths[0x23], WdHandleTextCommand<0x23>},
    {kWdCommandLengths[0x24], WdHandleTextCommand<0x24>},
    {kWdCommandLengths[0x25], WdHandleTextCommand<0x25>},
    {kWdCommandLengths[0x26], WdHandleTextCommand<0x26>},
    {kWdCommandLengths[0x27], WdHandleTextCommand<0x27>},
    {kWdCommandLengths[0x28], WdHandleTextCommand<0x28>},
    {kWdCommandLengths[0x29], WdHandleTextCommand<0x29>},
    {kWdCommandLengths[0x2A], WdHandleTextCommand<0x2A>},
    {kWdCommandLengths[0x2B], WdHandleTextCommand<0x2B>},
    {kWdCommandLengths[0x2C], WdHandleTextCommand<0x2C>},
    {kWdCommandLengths[0x2D], WdHandleTextCommand<0x2D>},
    {kWdCommandLengths[0x2E], WdHandleTextCommand<0x2E>},
    {kWdCommandLengths[0x2F], WdHandleVcWrite},
    {kWdCommandLengths[0x30], WdHandleVcWrite},
    {kWdCommandLengths[0x31], WdHandleVcWrite},
    {kWdCommandLengths[0x32], Ignore},
    {kWdCommandLengths[0x33], WdHandleTextCommand<0x33>},
    {kWdCommandLengths[0x34], WdHandleTextCommand<0x34>},
    {kWdCommandLengths[0x35], WdHandleTextCommand<0x35>},
    {kWdCommandLengths[0x36], WdHandleTextCommand<0x36>},
    {kWdCommandLengths[0x37], nullptr},
    {kWdCommandLengths[0x38], WdHandleVcControl},
    {kWdCommandLengths[0x39], nullptr},
    {kWdCommandLengths[0x3A], nullptr},
    {kWdCommandLengths[0x3B], WdHandleNamedData},
};

namespace {

// A screen command while the pointer is shown: the pointer is hidden around it, and shown again
// unless the command itself hid it.
[[gnu::noinline]] void WithPointerHidden(WdInstance* wd, WdCommandHandler handler,
                                         const uint8_t* payload, uint16_t length) {
  // Hidden before the handler runs, so that nothing it writes to the screen lands under a visible
  // pointer.
  wd->mouse->MouseShowPointer(0);
  handler(wd, payload, length);
  // The flag is read afresh here, not carried over from Dispatch, because the handler may have
  // changed it in between.
  if ((wd->state->flags1 & kWs1PointerVisible) != 0) wd->mouse->MouseShowPointer(1);
}

// The parser's callback for one whole command. The code indexes the table directly, so it must be
// below kWdCommandCount. The result is true while the session may go on and false once
// receive_error is set.
bool Dispatch(void* context, uint8_t command, const uint8_t* payload, uint16_t length) {
  auto* wd = static_cast<WdInstance*>(context);
  WdCommandHandler handler = WdReceiveCommandTable[command].handler;
  if (handler == nullptr) return true;
  // Handlers get null for an empty payload, so they must test length before reading;
  // WdHandleInitRequest, for one, reads payload[0] only when length is at least 1.
  if (length == 0) payload = nullptr;
  const bool screen = command >= WDCMD_CLEAR_SCREEN && command <= WDCMD_SCROLL_RIGHT_COUNT;
  if (screen && (wd->state->flags1 & kWs1PointerVisible) != 0) {
    WithPointerHidden(wd, handler, payload, length);
  } else {
    handler(wd, payload, length);
  }
  // Handlers return nothing, so receive_error is their only way to report a stream fault to the
  // parser.
  return wd->receive_error == STATUS_SUCCESS;
}

// Takes the expanded bytes from ReducerGatherFeed into the same parser as plain data, and hands a
// fault found by a command handler back as the feed's status.
Status ParseExpanded(void* context, const uint8_t* data, uint32_t length) {
  auto* wd = static_cast<WdInstance*>(context);
  WdParseSpan(wd, data, length);
  return wd->receive_error;
}

}  // namespace

// Plain and expanded bytes meet here. The parser lives in WdState and is reset when the server is
// detected, not per call, so its position in the stream carries over from one span to the next.
void WdParseSpan(WdInstance* wd, const uint8_t* data, uint32_t length) {
  WdParserFeed(&wd->state->parser, kWdFromServer, &wd->receive, data, length, Dispatch, wd);
}

// Returns STATUS_SUCCESS on every path; a fault is left in receive_error for the poll to act on.
// WdTtyScan calls back into this routine: if the detect string ends at index 39 of a 100-byte
// chunk, the scan passes on data + 40 with length 60, and by then kWs0ProtocolParsing is set, so
// those bytes go to the parser.
Status WdReceiveData(void* owner, const uint8_t* data, uint16_t length) {
  auto* wd = static_cast<WdInstance*>(owner);
  if (wd == nullptr || data == nullptr || length == 0) return STATUS_SUCCESS;
  if (wd->receive_error != STATUS_SUCCESS) return STATUS_SUCCESS;  // the session is ending
  if ((wd->state->flags0 & kWs0ProtocolParsing) == 0) {
    WdTtyScan(wd, data, length);
    return STATUS_SUCCESS;
  }
  // Tested once per chunk. StartExpander runs from the init response handler, inside WdParseSpan
  // below, so expansion begins with the next call and the rest of the current chunk is parsed as
  // it stands.
  if (wd->expander_active != 0 && wd->reducer != nullptr) {
    // Each block is expanded only when it is whole, however the chunks cut it.
    Status status =
        ReducerGatherFeed(&wd->gather, wd->reducer, &wd->expander, data, length, ParseExpanded, wd);
    // The first fault wins: an error already recorded by a handler during ParseExpanded is not
    // overwritten by the status the gatherer returns after it.
    if (status != STATUS_SUCCESS && wd->receive_error == STATUS_SUCCESS) {
      wd->receive_error = status;
    }
    return STATUS_SUCCESS;
  }
  WdParseSpan(wd, data, length);
  return STATUS_SUCCESS;
}
