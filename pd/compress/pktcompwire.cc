// The compression driver's packets (see pd/pktcompwire.h).
#include "pd/pktcompwire.h"

// Frames buffers behind a one-byte header and keeps this end's two LZW dictionaries in step with
// the peer's. The state lives in `PktCompEnd`, so this setup comes before the other calls. A
// sender asks PktCompTakeCompressible, then PktCompCompress; a receiver calls PktCompRead, whose
// `answer` tells it to send PktCompMarker's byte.
void PktCompEndInit(PktCompEnd* end, PktCompCompressorBlock* compressor,
                    PktCompExpanderBlock* expander, uint16_t max_compress_disable) {
  end->compressor = compressor;
  end->expander = expander;
  end->max_compress_disable = max_compress_disable;
  LzwCompressorInit(&compressor->state, compressor->table);
  LzwExpanderInit(&expander->state, expander->table, expander->stack);
  end->raw_countdown = 0;
  end->marker_sent = false;
}

void PktCompEndReset(PktCompEnd* end) {
  LzwCompressorReset(&end->compressor->state);
  LzwExpanderReset(&end->expander->state);
  end->raw_countdown = 0;
  end->marker_sent = false;
}

bool PktCompTakeCompressible(PktCompEnd* end, bool compressible) {
  // A countdown of 2 makes two calls return false, whatever their flag; the third returns
  // `compressible` again.
  if (end->raw_countdown == 0) return compressible;
  --end->raw_countdown;
  return false;
}

bool PktCompCompress(PktCompEnd* end, const uint8_t* bytes, uint16_t n, uint8_t* out,
                     uint16_t capacity, uint16_t* length) {
  *length = 0;
  uint16_t written = 0;
  // Tested first, since capacity 0 less the header would wrap to 65535. `written` excludes the
  // header: for n = 10 a 10-byte stream passes and 11 bytes go out.
  if (capacity >= kPktCompHeaderSize &&
      LzwCompress(&end->compressor->state, bytes, n, out + kPktCompHeaderSize,
                  static_cast<uint16_t>(capacity - kPktCompHeaderSize),
                  &written) == STATUS_SUCCESS &&
      (written <= n || end->max_compress_disable == 0)) {
    out[0] = kPktCompCompressed;
    *length = static_cast<uint16_t>(kPktCompHeaderSize + written);
    return true;
  }
  end->raw_countdown = end->max_compress_disable;
  // A stream that fitted but was too long has already entered codes the peer will never see.
  LzwCompressorReset(&end->compressor->state);
  return false;
}

uint8_t PktCompMarker(PktCompEnd* end) {
  LzwCompressorReset(&end->compressor->state);
  end->marker_sent = true;
  return kPktCompResetMarker;
}

Status PktCompRead(PktCompEnd* end, const uint8_t* packet, uint16_t n, uint8_t* work,
                   uint16_t capacity, PktCompReceived* received) {
  *received = {nullptr, 0, false};
  uint8_t header = packet[0];
  if ((header & kPktCompBitMarker) != 0) {
    // A lone 4 becomes 6, so the next test empties the expander too.
    header |= kPktCompBitResetExpander;
    received->answer = !end->marker_sent;
  }
  if ((header & kPktCompBitResetExpander) != 0) LzwExpanderReset(&end->expander->state);
  if (n == kPktCompHeaderSize) return STATUS_SUCCESS;
  const uint8_t* rest = packet + kPktCompHeaderSize;
  const uint16_t rest_length = static_cast<uint16_t>(n - kPktCompHeaderSize);
  if ((header & kPktCompBitExpand) == 0) {
    // Points into `packet`, not a copy, so it lasts only as long as that buffer.
    received->bytes = rest;
    received->length = rest_length;
    return STATUS_SUCCESS;
  }
  uint16_t expanded = 0;
  const Status status =
      LzwExpand(&end->expander->state, rest, rest_length, work, capacity, &expanded);
  if (status != STATUS_SUCCESS) return status;
  received->bytes = work;
  received->length = expanded;
  return STATUS_SUCCESS;
}
