// How the machine's NetBIOS travels between processes on one host: the one encoder and decoder
// of its datagrams (over UDP) and of its session frames (over TCP), shared by the machine and the
// test peers, which have no machine of their own.
//
// Datagram (one UDP datagram each), little-endian:
//   0  byte      'D' (44h)
//   1  byte      version 1
//   2  u16       data length (at most 512)
//   4  16 bytes  the name it is sent to
//   20 16 bytes  the name it is sent from
//   36 ...       the data; the datagram is exactly 36 + data length bytes
//
// Session frame (a TCP stream of them), little-endian:
//   0  byte      kind: 1 call (the caller's first frame), 2 accepted, 3 refused, 4 message
//   1  byte      0
//   2  u16       body length
//   4  ...       the body: a call carries the called name and then the caller's name (16 bytes
//                each, 32 in all), accepted and refused carry nothing, a message carries the
//                message (at most 65535 bytes)
// A hang-up is the close of the TCP connection; a reset is the session ending abnormally.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace machine {

inline constexpr size_t kNbNameSize = 16;
inline constexpr uint8_t kNbDatagramKind = 0x44;
inline constexpr uint8_t kNbWireVersion = 1;
inline constexpr size_t kNbDatagramHeaderSize = 36;
inline constexpr uint16_t kNbMaxDatagramData = 512;
inline constexpr size_t kNbMaxDatagramSize = kNbDatagramHeaderSize + kNbMaxDatagramData;

inline constexpr size_t kNbFrameHeaderSize = 4;
inline constexpr uint8_t kNbFrameCall = 1;
inline constexpr uint8_t kNbFrameAccepted = 2;
inline constexpr uint8_t kNbFrameRefused = 3;
inline constexpr uint8_t kNbFrameMessage = 4;
inline constexpr uint16_t kNbCallBodySize = 2 * kNbNameSize;

struct NbDatagram {
  uint8_t to[kNbNameSize];
  uint8_t from[kNbNameSize];
  const uint8_t* data;  // decoded: points into the datagram
  uint16_t length;
};

// Writes the datagram into `out` (`size` bytes); 0 when the data are longer than 512 bytes or
// it does not fit, else its length.
size_t NbEncodeDatagram(const NbDatagram& datagram, uint8_t* out, size_t size);
// True when `received` bytes hold exactly one datagram of this format: kind, version, and a
// length word that matches the size received.
bool NbDecodeDatagram(const uint8_t* in, size_t received, NbDatagram* datagram);

struct NbFrameHeader {
  uint8_t kind;
  uint16_t length;  // of the body
};

// The header of a frame (4 bytes).
void NbEncodeFrameHeader(const NbFrameHeader& header, uint8_t* out);
// False for an unknown kind, a call whose body is not 32 bytes, or an answer that carries one.
bool NbDecodeFrameHeader(const uint8_t* in, NbFrameHeader* header);
// A whole call frame: the called and the calling name (36 bytes into `out`).
void NbEncodeCall(const uint8_t* called, const uint8_t* calling, uint8_t* out);

// The session stream cut into frames, whatever pieces it arrives in: bytes go in, whole frames
// come out. Holds at most one frame's header and body.
class NbFrameReader {
 public:
  // Takes bytes from `data` up to the end of the next frame; returns how many it took. `*whole`
  // becomes true when a frame is complete (then header() and body() describe it until the next
  // Feed); `*bad` when the stream holds no frame of this format (nothing more can be read).
  size_t Feed(const uint8_t* data, size_t length, bool* whole, bool* bad);
  const NbFrameHeader& header() const { return header_; }
  const uint8_t* body() const { return body_; }

 private:
  uint8_t head_[kNbFrameHeaderSize] = {};
  size_t head_have_ = 0;
  NbFrameHeader header_ = {};
  uint8_t body_[65535] = {};
  size_t body_have_ = 0;
  bool failed_ = false;
};

// The name as 16 bytes: `text`, up to 16 characters, padded with `pad`.
void NbNameFromText(const char* text, uint8_t pad, uint8_t* name);
// The form in which a directory of names knows a 16-byte name: its first 15 bytes, upper-cased,
// with trailing blanks, dots and zero bytes dropped.
std::string NbDirectoryName(const uint8_t* name);

}  // namespace machine
