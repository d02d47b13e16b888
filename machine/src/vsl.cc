/*
 * Offers a socket interface to programs in the emulated DOS machine through a software interrupt
 * and one buffer in DOS memory. The constructor allocates the block that holds both, then hooks
 * INT 2Fh, where a program asks for the interrupt's number, and the interrupt itself. A program
 * puts its arguments in the buffer and a request code in AH; Interrupt hands socket requests to
 * Request, which checks the arguments and calls HostSockets. Result and error go back as words in
 * the buffer, not in registers. Arguments, data and answers share that buffer, so a caller must
 * copy an answer out before its next request.
 */
#include "machine/vsl.h"

#include <cstring>
#include <string>

#include "machine/dosmem.h"
#include "machine/machine.h"

namespace machine {
namespace {

// Stored as the result with every nonzero error; as a signed 16-bit number it reads as -1.
constexpr uint16_t kNoResult = 0xFFFF;

// The host entry's layout in the buffer, from the start of the answer (byte 4).
constexpr uint16_t kEntryName = 0;
// Name, alias list and address list are far pointers of four bytes, type and length are words: 4 +
// 4 = 8, 8 + 2 = 10, 10 + 2 = 12, 12 + 4 = 16.
constexpr uint16_t kEntryAliases = 4;
constexpr uint16_t kEntryType = 8;
constexpr uint16_t kEntryLength = 10;
constexpr uint16_t kEntryAddresses = 12;
constexpr uint16_t kEntryAliasList = 16;    // one null pointer
constexpr uint16_t kEntryAddressList = 20;  // the address's pointer, then a null pointer
constexpr uint16_t kEntryAddress = 28;
// The text comes last because it is the only part whose length varies.
constexpr uint16_t kEntryNameText = 32;

// Folds ASCII letters only, whatever the locale, and works on a copy, so the caller's name keeps
// its case.
std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return s;
}

}  // namespace

// Zero is kept for success: Interrupt takes any other value as a failure and then replaces the
// result with kNoResult. Values without a case reach the return after the switch.
uint16_t VslErrorOf(NetError error) {
  switch (error) {
    case NetError::kOk:
      return 0;
    case NetError::kWouldBlock:
      return kVslErrWouldBlock;
    case NetError::kInProgress:
      return kVslErrInProgress;
    case NetError::kAlready:
      return kVslErrAlready;
    case NetError::kBadSocket:
      return kVslErrNotSocket;
    case NetError::kDestinationRequired:
      return kVslErrDestinationRequired;
    case NetError::kMessageSize:
      return kVslErrMessageSize;
    case NetError::kProtocolType:
      return kVslErrProtocolType;
    case NetError::kNoProtocolOption:
      return kVslErrNoProtocolOption;
    case NetError::kProtocolNotSupported:
      return kVslErrProtocolNotSupported;
    case NetError::kSocketTypeNotSupported:
      return kVslErrSocketTypeNotSupported;
    case NetError::kOperationNotSupported:
      return kVslErrOperationNotSupported;
    case NetError::kAddressFamily:
      return kVslErrAddressFamily;
    case NetError::kAddressInUse:
      return kVslErrAddressInUse;
    case NetError::kAddressNotAvailable:
      return kVslErrAddressNotAvailable;
    case NetError::kNetworkDown:
      return kVslErrNetworkDown;
    case NetError::kNetworkUnreachable:
      return kVslErrNetworkUnreachable;
    case NetError::kNetworkReset:
      return kVslErrNetworkReset;
    case NetError::kConnectionAborted:
      return kVslErrConnectionAborted;
    case NetError::kConnectionReset:
      return kVslErrConnectionReset;
    case NetError::kNoBuffers:
      return kVslErrNoBuffers;
    case NetError::kIsConnected:
      return kVslErrIsConnected;
    case NetError::kNotConnected:
      return kVslErrNotConnected;
    case NetError::kShutdown:
      return kVslErrShutdown;
    case NetError::kTimedOut:
      return kVslErrTimedOut;
    case NetError::kConnectionRefused:
      return kVslErrConnectionRefused;
    case NetError::kHostDown:
      return kVslErrHostDown;
    case NetError::kHostUnreachable:
      return kVslErrHostUnreachable;
    case NetError::kTooManySockets:
      return kVslErrTooManySockets;
    case NetError::kBadAddress:
      return kVslErrBadAddress;
    case NetError::kInvalid:
      return kVslErrInvalid;
    case NetError::kAccess:
      return kVslErrUnknown;
  }
  return kVslErrUnknown;
}

// Rounds the block up to whole paragraphs by adding 15 before dividing by 16, so 33 bytes would
// take 3. When DOS memory has no room, block_ stays 0 and neither vector is touched; the
// destructor takes that 0 as its sign that there is nothing to undo.
Vsl::Vsl(Machine& machine, const NetworkSettings& settings)
    : machine_(machine),
      settings_(settings),
      multiplex_(settings.vsl_multiplex),
      vector_(settings.vsl_vector),
      buffer_size_(settings.vsl_buffer),
      sockets_(std::make_unique<HostSockets>(machine, settings, kNetMaxSockets)) {
  // The resident block: the handler's entry (an interrupt return), then the buffer.
  const uint16_t paras = static_cast<uint16_t>((kVslBufferOffset + buffer_size_ + 15) / 16);
  uint16_t largest = 0;
  DosMemory& memory = machine_.memory();
  if (memory.Allocate(paras, 0xFFFF, &block_, &largest) != 0) {
    block_ = 0;
    return;  // no room: the program does not stay resident
  }
  Arena& arena = machine_.arena();
  // The memory control block lies one paragraph below the block, with the owner's segment in the
  // word at its offset 1. Writing the block's own segment there makes it its own owner, as a
  // program's block is. For block 0x1234 the word is at linear 0x12331.
  arena.Write16((uint32_t{block_} - 1) * 16 + 1, block_);
  // Clearing has to come before the entry byte is written, or it would wipe out the interrupt
  // return.
  arena.Fill(uint32_t{block_} << 4, 0, uint32_t{paras} * 16);
  arena.Write8(uint32_t{block_} << 4, 0xCF);
  buffer_ = FarPtr{block_, kVslBufferOffset};
  machine_.pic().SetVector(vector_, {&Vsl::Interrupt, this, FarPtr{block_, 0}});
  // The earlier handler is saved before it is replaced: Multiplex passes foreign calls on to it,
  // and the destructor puts it back.
  previous_2f_ = machine_.pic().GetVector(0x2F);
  machine_.pic().SetVector(0x2F, {&Vsl::Multiplex, this});
}

// Gives back a vector only while it still holds this object's handler, so a hook set later by
// someone else is not overwritten. The service vector is emptied, as no earlier handler was saved
// for it, while 0x2F gets its saved one.
Vsl::~Vsl() {
  if (block_ == 0) return;
  Pic& pic = machine_.pic();
  const InterruptVector handler{&Vsl::Interrupt, this, FarPtr{block_, 0}};
  if (pic.GetVector(vector_) == handler) pic.SetVector(vector_, {});
  const InterruptVector multiplex{&Vsl::Multiplex, this};
  if (pic.GetVector(0x2F) == multiplex) pic.SetVector(0x2F, previous_2f_);
  sockets_.reset();
  machine_.memory().Free(block_);
}

// Answers a single call, AH equal to multiplex_ with AL 0, by returning the service interrupt's
// number in AL. Everything else, other AL values under the same AH included, goes down the chain;
// without that, other users of INT 2Fh would lose their answers.
void Vsl::Multiplex(void* context, Regs& regs) {
  auto* self = static_cast<Vsl*>(context);
  if (regs.ah() == self->multiplex_ && regs.al() == 0) {
    regs.set_al(self->vector_);
    return;
  }
  Pic::Call(self->previous_2f_, regs);
}

void Vsl::Interrupt(void* context, Regs& regs) {
  auto* self = static_cast<Vsl*>(context);
  const uint8_t ah = regs.ah();
  // Counted before the dispatch, so refused codes are counted too.
  ++self->calls_[ah];
  switch (ah) {
    case kVslIdentify:
      regs.set_ah(kVslIdentified);
      return;
    // The size fills all of AX, so AH no longer holds the request code on return.
    case kVslGetBuffer:
      regs.dx = self->buffer_.seg;
      regs.bx = self->buffer_.off;
      regs.ax = self->buffer_size_;
      return;
    case kVslSocket:
    case kVslConnect:
    case kVslModeControl:
    case kVslSetOption:
    case kVslReceive:
    case kVslSend:
    case kVslClose:
    case kVslLocalName:
    case kVslHostLookup: {
      // Starts at 0 because several requests succeed without setting a result, and the caller then
      // reads 0. Both words are stored only after Request has finished reading its arguments.
      uint16_t result = 0;
      const uint16_t error = self->Request(ah, &result);
      self->Put(kVslResult, error != 0 ? kNoResult : result);
      self->Put(kVslError, error);
      return;
    }
    // An unknown code is refused in registers alone; the buffer stays as it was.
    default:
      regs.set_ah(kVslRefused);
      regs.set_dl(0xFF);
      return;
  }
}

// Offsets count from the buffer's start, so 4 is the first argument wherever the block was
// allocated.
uint16_t Vsl::Get(uint16_t at) const {
  return machine_.arena().Read16(Linear(buffer_) + at);
}

void Vsl::Put(uint16_t at, uint16_t value) {
  machine_.arena().Write16(Linear(buffer_) + at, value);
}

// Returns a native pointer to a range of the buffer, or null when it passes the end; a range
// ending exactly at buffer_size_ fits. The sum is taken in 32 bits, since 0xFFFF + 2 would wrap to
// 1 in 16 bits and pass. An empty range asks the arena for one byte, so it gets a pointer like any
// other.
uint8_t* Vsl::At(uint16_t at, uint16_t count) {
  if (uint32_t{at} + count > buffer_size_) return nullptr;
  return machine_.arena().At(Linear(buffer_) + at, count == 0 ? 1 : count);
}

// Returns the error word, 0 for success, and sets *result only for socket, receive and send.
// Opening a socket and looking up a host come first because their arguments do not begin with a
// socket number; the requests after them share one validity check.
uint16_t Vsl::Request(uint8_t code, uint16_t* result) {
  HostSockets& net = *sockets_;
  if (code == kVslSocket) {
    const uint16_t family = Get(4), type = Get(6), protocol = Get(8);
    // The usual socket numbers: family 2 is IPv4, type 1 a stream, type 2 a datagram. Protocol 0
    // takes the type's default, otherwise it must match the type, 6 (TCP) or 17 (UDP): type 2 with
    // protocol 6 is refused.
    if (family != 2) return kVslErrFamilyNotSupported;
    if (type != 1 && type != 2) return kVslErrSocketTypeNotSupported;
    if (protocol != 0 && protocol != (type == 1 ? 6 : 17)) return kVslErrProtocolNotSupported;
    int socket = 0;
    const NetError e = net.Open(type == 1, &socket);
    if (e != NetError::kOk) return VslErrorOf(e);
    *result = static_cast<uint16_t>(socket);
    return 0;
  }
  if (code == kVslHostLookup) return HostLookup();
  const int socket = Get(4);
  if (!net.Valid(socket)) return kVslErrNotSocket;
  switch (code) {
    case kVslConnect: {
      if (Get(6) != kVslSockAddrSize) return kVslErrInvalid;
      const uint8_t* sa = At(8, kVslSockAddrSize);
      if (sa == nullptr) return kVslErrBadAddress;
      // The family is a little-endian word, while port and address are in network order, high byte
      // first. Port bytes 0x17 0x70 therefore give 0x1770, which is 6000.
      if (Get(8) != 2) return kVslErrAddressFamily;
      const NetEndpoint peer{
          (uint32_t{sa[4]} << 24) | (uint32_t{sa[5]} << 16) | (uint32_t{sa[6]} << 8) | sa[7],
          static_cast<uint16_t>((sa[2] << 8) | sa[3])};
      return VslErrorOf(net.Connect(socket, peer));
    }
    case kVslModeControl:
      if (Get(6) != kVslCommandSetFlags) return kVslErrInvalid;
      // The flags word sets the mode both ways: a clear bit makes the socket blocking again.
      return VslErrorOf(net.SetNonBlocking(socket, (Get(8) & kVslFlagNonBlocking) != 0));
    case kVslSetOption:
      return SetOption(socket);
    case kVslReceive:
      return Receive(socket, result);
    case kVslSend:
      return Send(socket, result);
    case kVslClose:
      return VslErrorOf(net.Close(socket));
    case kVslLocalName:
      return LocalName(socket);
    default:
      return kVslErrInvalid;
  }
}

// The value starts at byte 12. Its whole length is checked against the buffer before it is read,
// and level and length are checked even for options that then do nothing.
uint16_t Vsl::SetOption(int socket) {
  const uint16_t level = Get(6), option = Get(8), length = Get(10);
  if (level != kVslLevelSocket) return kVslErrNoProtocolOption;
  if (length != 2 && length != 4) return kVslErrInvalid;
  if (At(12, length) == nullptr) return kVslErrBadAddress;
  const uint16_t value = Get(12);
  HostSockets& net = *sockets_;
  switch (option) {
    case kVslOptReuseAddress:
      return VslErrorOf(net.SetReuseAddress(socket, value != 0));
    case kVslOptKeepAlive:
      return VslErrorOf(net.SetKeepAlive(socket, value != 0));
    case kVslOptBroadcast:
      return VslErrorOf(net.SetBroadcast(socket, value != 0));
    case kVslOptUseLoopback:
      return 0;
    case kVslOptLinger:
      // Linger is two words, the switch at 12 and the time at 14, so a length of 2 would not cover
      // the time.
      if (length != 4) return kVslErrInvalid;
      return VslErrorOf(net.SetLinger(socket, value != 0, Get(14)));
    default:
      return kVslErrNoProtocolOption;
  }
}

// Cuts an overlong request down to the space behind kVslData, since receiving fewer bytes than
// asked is a normal outcome: with room for 100, a request for 500 becomes 100. Send refuses
// instead, because cutting there would lose part of the caller's data. Flags other than peek are
// refused.
uint16_t Vsl::Receive(int socket, uint16_t* result) {
  const uint16_t flags = Get(8);
  if ((flags & ~kVslFlagPeek) != 0) return kVslErrOperationNotSupported;
  const uint16_t room = static_cast<uint16_t>(buffer_size_ - kVslData);
  const uint16_t length = Get(6) < room ? Get(6) : room;
  uint8_t* data = At(kVslData, length);
  uint16_t done = 0;
  const NetError e =
      sockets_->Receive(socket, data, length, (flags & kVslFlagPeek) != 0, &done, nullptr);
  if (e != NetError::kOk) return VslErrorOf(e);
  *result = done;
  return 0;
}

uint16_t Vsl::Send(int socket, uint16_t* result) {
  if (Get(8) != 0) return kVslErrOperationNotSupported;
  const uint16_t length = Get(6);
  const uint8_t* data = At(kVslData, length);
  // The data does not fit the buffer, which is reported as a message that is too long, not as a
  // bad address.
  if (data == nullptr) return kVslErrMessageSize;
  uint16_t done = 0;
  const NetError e = sockets_->Send(socket, data, length, &done);
  // The result is the count actually sent, which the caller must compare with its own length.
  if (e != NetError::kOk) return VslErrorOf(e);
  *result = done;
  return 0;
}

// The word at 6 goes both ways: the caller's room on entry, the size written on return. More room
// than needed is accepted, whereas connect wants the exact size.
uint16_t Vsl::LocalName(int socket) {
  if (Get(6) < kVslSockAddrSize) return kVslErrInvalid;
  uint8_t* sa = At(8, kVslSockAddrSize);
  if (sa == nullptr) return kVslErrBadAddress;
  NetEndpoint local;
  const NetError e = sockets_->LocalName(socket, &local);
  if (e != NetError::kOk) return VslErrorOf(e);
  // The name is fetched into a local first, so a failure leaves the buffer's address bytes alone.
  // Clearing also zeroes the family's high byte, so setting sa[0] alone makes the word 2.
  std::memset(sa, 0, kVslSockAddrSize);
  sa[0] = 2;
  sa[2] = static_cast<uint8_t>(local.port >> 8);
  sa[3] = static_cast<uint8_t>(local.port);
  for (int i = 0; i < 4; ++i) sa[4 + i] = static_cast<uint8_t>(local.address >> (24 - 8 * i));
  Put(6, kVslSockAddrSize);
  return 0;
}

// Takes a zero-ended name and writes the host entry over the same bytes, which is why the name is
// copied out first. A numeric address is tried before the configured names, and no other source is
// asked.
uint16_t Vsl::HostLookup() {
  std::string name;
  for (uint16_t at = kVslArguments;; ++at) {
    const uint8_t* c = At(at, 1);
    // The end of the buffer came before a terminating zero; this also bounds the loop.
    if (c == nullptr) return kVslErrNameTooLong;
    if (*c == 0) break;
    name.push_back(static_cast<char>(*c));
  }
  uint32_t address = 0;
  bool found = ParseNetAddress(name, &address);
  for (const NetHostName& known : settings_.vsl_names) {
    // The first match wins. Only the caller's name is folded, so a configured name has to be in
    // upper case to match.
    if (!found && known.name == Upper(name)) {
      address = known.address;
      found = true;
    }
  }
  if (!found) return kVslErrHostNotFound;
  const uint16_t base = kVslArguments;
  // Checked as a whole before anything is written: the name HOST needs 32 + 4 + 1 = 37 bytes.
  uint8_t* entry = At(base, static_cast<uint16_t>(kEntryNameText + name.size() + 1));
  if (entry == nullptr) return kVslErrNameTooLong;
  std::memmove(entry + kEntryNameText, name.c_str(), name.size() + 1);
  // Writes a far pointer, offset word first, to a place inside the entry. Target 0 can stand for a
  // null pointer because that is where the entry itself begins, and no field points there.
  auto put_far = [&](uint16_t field, uint16_t target) {
    const uint16_t offset = target == 0 ? 0 : static_cast<uint16_t>(buffer_.off + base + target);
    const uint16_t segment = target == 0 ? 0 : buffer_.seg;
    Put(static_cast<uint16_t>(base + field), offset);
    Put(static_cast<uint16_t>(base + field + 2), segment);
  };
  put_far(kEntryName, kEntryNameText);
  put_far(kEntryAliases, kEntryAliasList);
  Put(base + kEntryType, 2);
  Put(base + kEntryLength, 4);
  put_far(kEntryAddresses, kEntryAddressList);
  put_far(kEntryAliasList, 0);
  put_far(kEntryAddressList, kEntryAddress);
  // The null pointer ends the list after its single address.
  put_far(kEntryAddressList + 4, 0);
  for (int i = 0; i < 4; ++i) {
    entry[kEntryAddress + i] = static_cast<uint8_t>(address >> (24 - 8 * i));
  }
  return 0;
}

}  // namespace machine
