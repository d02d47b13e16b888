// The password text codec, with its oracles: a text the hex decoder takes is given back exactly
// by the hex encoder (the form is unique: lower-case digits, the length first), and a password
// the password decoder takes encodes to a text that decodes to the same password.
//
// Input: the text (a PasswordHexText as it stands in an INI file or on the command line).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/password.h"
#include "fuzzmachine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0xFFFF) return 0;
  FuzzMachine fm;  // the encoder takes its seed from the clock
  const std::string text(reinterpret_cast<const char*>(data), size);
  const uint16_t length = static_cast<uint16_t>(size);
  std::vector<uint8_t> bytes(512);
  const uint16_t n =
      UtilHexDecode(text.data(), length, bytes.data(), static_cast<uint16_t>(bytes.size()));
  if (n != 0) {
    std::vector<char> again(2 * n + 5);
    const uint16_t written = UtilHexEncode(nullptr, 0, bytes.data(), n, again.data(),
                                           static_cast<uint16_t>(again.size()));
    if (written != 4 + 2 * n || text.compare(0, written, again.data(), written) != 0) std::abort();
  }
  for (uint16_t room : {uint16_t{1}, uint16_t{16}, uint16_t{300}}) {
    std::vector<char> password(room);
    const int32_t got = UtilDecodePassword(text.data(), length, password.data(), room);
    if (got == kPasswordBadText) continue;
    if (got < 0 || got >= room) std::abort();  // the caller's NUL always has room
    std::vector<char> encoded(2 * got + 7);
    const uint16_t written =
        UtilEncodePassword(password.data(), static_cast<uint16_t>(got), encoded.data(),
                           static_cast<uint16_t>(encoded.size()));
    if (written == 0) std::abort();
    std::vector<char> back(room);
    if (UtilDecodePassword(encoded.data(), written, back.data(), room) != got ||
        std::memcmp(back.data(), password.data(), got) != 0) {
      std::abort();
    }
  }
  return 0;
}
