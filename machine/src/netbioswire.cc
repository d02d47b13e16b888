/*
 * Converts NetBIOS datagrams and session frames to and from bytes, storing 16-bit lengths low byte
 * first. A datagram is handled whole, and a size that does not fit makes the encoder return 0 and
 * the decoder return false. Session frames come from a stream in arbitrary pieces, so
 * NbFrameReader collects header and body over several Feed calls and has NbDecodeFrameHeader judge
 * the header before it stores any body byte. The name helpers fill fixed-size name fields and turn
 * them back into text.
 */
#include "machine/netbioswire.h"

#include <cstring>

namespace machine {
namespace {

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
uint16_t Get16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

}  // namespace

size_t NbEncodeDatagram(const NbDatagram& d, uint8_t* out, size_t size) {
  const size_t total = kNbDatagramHeaderSize + d.length;
  if (d.length > kNbMaxDatagramData || total > size) return 0;
  out[0] = kNbDatagramKind;
  out[1] = kNbWireVersion;
  Put16(out + 2, d.length);
  std::memcpy(out + 4, d.to, kNbNameSize);
  std::memcpy(out + 20, d.from, kNbNameSize);
  if (d.length > 0) std::memcpy(out + kNbDatagramHeaderSize, d.data, d.length);
  return total;
}

bool NbDecodeDatagram(const uint8_t* in, size_t received, NbDatagram* d) {
  if (received < kNbDatagramHeaderSize || in[0] != kNbDatagramKind || in[1] != kNbWireVersion) {
    return false;
  }
  const uint16_t length = Get16(in + 2);
  // The stated length must account for exactly the bytes received, so a truncated datagram and one
  // with trailing bytes are both refused.
  if (length > kNbMaxDatagramData || kNbDatagramHeaderSize + length != received) return false;
  std::memcpy(d->to, in + 4, kNbNameSize);
  std::memcpy(d->from, in + 20, kNbNameSize);
  // The payload is not copied: d->data points into `in`, which must stay unchanged for as long as
  // the datagram is used.
  d->data = in + kNbDatagramHeaderSize;
  d->length = length;
  return true;
}

void NbEncodeFrameHeader(const NbFrameHeader& h, uint8_t* out) {
  out[0] = h.kind;
  out[1] = 0;
  Put16(out + 2, h.length);
}

bool NbDecodeFrameHeader(const uint8_t* in, NbFrameHeader* h) {
  h->kind = in[0];
  h->length = Get16(in + 2);
  if (in[1] != 0) return false;
  switch (h->kind) {
    case kNbFrameCall:
      return h->length == kNbCallBodySize;
    case kNbFrameAccepted:
    case kNbFrameRefused:
      return h->length == 0;
    case kNbFrameMessage:
      return true;
    default:
      return false;
  }
}

void NbEncodeCall(const uint8_t* called, const uint8_t* calling, uint8_t* out) {
  NbEncodeFrameHeader({kNbFrameCall, kNbCallBodySize}, out);
  std::memcpy(out + kNbFrameHeaderSize, called, kNbNameSize);
  std::memcpy(out + kNbFrameHeaderSize + kNbNameSize, calling, kNbNameSize);
}

// Stops at the end of one frame, so the caller must feed the remaining bytes, from data plus the
// returned count, in another call.
size_t NbFrameReader::Feed(const uint8_t* data, size_t length, bool* whole, bool* bad) {
  *whole = false;
  *bad = failed_;
  if (failed_) return 0;
  size_t taken = 0;
  // The reset waits for the next call so that the finished frame stays readable after Feed
  // returns.
  if (head_have_ == kNbFrameHeaderSize && body_have_ == header_.length) {
    head_have_ = 0;  // the last frame was handed out: a new one begins
    body_have_ = 0;
  }
  while (head_have_ < kNbFrameHeaderSize && taken < length) head_[head_have_++] = data[taken++];
  if (head_have_ < kNbFrameHeaderSize) return taken;
  if (body_have_ == 0 && !NbDecodeFrameHeader(head_, &header_)) {
    // A bad header leaves no way to find the next frame's start, so the failure is permanent and
    // later calls take nothing.
    failed_ = true;
    *bad = true;
    return taken;
  }
  const size_t want = header_.length - body_have_;
  const size_t n = length - taken < want ? length - taken : want;
  if (n > 0) std::memcpy(body_ + body_have_, data + taken, n);
  body_have_ += n;
  taken += n;
  *whole = body_have_ == header_.length;
  return taken;
}

void NbNameFromText(const char* text, uint8_t pad, uint8_t* name) {
  size_t n = 0;
  for (; n < kNbNameSize && text[n] != '\0'; ++n) name[n] = static_cast<uint8_t>(text[n]);
  for (; n < kNbNameSize; ++n) name[n] = pad;
}

std::string NbDirectoryName(const uint8_t* name) {
  // The last byte of the name is left out, then trailing blanks, dots and zeros are cut; a name
  // made only of those gives an empty string.
  size_t n = kNbNameSize - 1;
  while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == '.' || name[n - 1] == 0)) --n;
  std::string text(reinterpret_cast<const char*>(name), n);
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace machine
