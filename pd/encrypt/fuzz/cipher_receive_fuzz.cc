// The client's receive side of the encryption driver on a hostile stream of packets, with an
// oracle: the same packets taken through a one-byte scratch buffer and through a large one hand
// up the same bytes, ask for the same answers and end in the same state, since decryption runs
// its chain across pieces exactly as across packets. No packet hands up more bytes than it holds,
// and only a matched check changes the off and permanent flags.
//
// Input: a flags byte (bit 0 a key is established, bit 1 permanent), the key byte, then packets,
// each a length byte and that many bytes (a short last packet takes what is left).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "pd/ciphercodec.h"

namespace {

struct Run {
  CipherState state{};
  std::vector<uint8_t> delivered;
  std::vector<uint8_t> answers;
  size_t key_opens = 0;

  static Status Deliver(void* context, const uint8_t* data, size_t length) {
    auto* self = static_cast<Run*>(context);
    self->delivered.insert(self->delivered.end(), data, data + length);
    return STATUS_SUCCESS;
  }
  static Status KeyOpen(void* context) {
    ++static_cast<Run*>(context)->key_opens;
    return STATUS_SUCCESS;
  }
  static Status CheckAnswer(void* context, uint8_t type) {
    static_cast<Run*>(context)->answers.push_back(type);
    return STATUS_SUCCESS;
  }
};

void Feed(Run* run, uint8_t flags, uint8_t key, const uint8_t* data, size_t size,
          size_t scratch_size) {
  CipherSetKey(&run->state, key);
  run->state.key_established = flags & 1;
  run->state.permanent = (flags >> 1) & 1;
  std::vector<uint8_t> scratch(scratch_size);
  const CipherClientOps ops{run, &Run::Deliver, &Run::KeyOpen, &Run::CheckAnswer};
  for (size_t at = 0; at < size;) {
    const size_t n = std::min<size_t>(data[at], size - at - 1);
    const uint8_t* packet = data + at + 1;
    at += 1 + n;
    const size_t before = run->delivered.size();
    const CipherState was = run->state;
    const size_t answers = run->answers.size();
    CipherClientReceive(&run->state, packet, n, scratch.data(), scratch.size(), ops);
    if (run->delivered.size() - before > n) std::abort();
    if (run->state.key != was.key || run->state.key_established != was.key_established) {
      std::abort();
    }
    const bool flags_changed = run->state.off != was.off || run->state.permanent != was.permanent;
    if (flags_changed != (run->answers.size() != answers)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Run small, large;
  Feed(&small, data[0], data[1], data + 2, size - 2, 1);
  Feed(&large, data[0], data[1], data + 2, size - 2, 512);
  if (small.delivered != large.delivered || small.answers != large.answers ||
      small.key_opens != large.key_opens || small.state.off != large.state.off ||
      small.state.permanent != large.state.permanent ||
      small.state.receive_chain != large.state.receive_chain) {
    std::abort();
  }
  return 0;
}
