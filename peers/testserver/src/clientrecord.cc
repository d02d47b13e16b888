// Reading the client-information record the engine sends as its module information.
#include <cstring>

#include "engine/clientinfo.h"
#include "engine/password.h"
#include "testserver/session.h"

namespace {

uint16_t Get16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// The string at `offset` of the record copy: 0 is the empty string; otherwise it must lie in the
// string area and end with a NUL inside the record.
bool ReadString(const uint8_t* copy, uint16_t size, uint16_t offset, char* out,
                const char** reason) {
  out[0] = '\0';
  if (offset == 0) return true;
  if (offset < kClientInfoHeadSize || offset >= size) {
    *reason = "a string offset points outside the string area";
    return false;
  }
  const void* nul = memchr(copy + offset, 0, size - offset);
  if (nul == nullptr) {
    *reason = "a string runs past the end of the record";
    return false;
  }
  const size_t n = static_cast<const uint8_t*>(nul) - (copy + offset);
  if (n >= kTsClientStringSize) {
    *reason = "a string is longer than the server reads";
    return false;
  }
  memcpy(out, copy + offset, n);
  out[n] = '\0';
  return true;
}

}  // namespace

bool TsClientInfoDecode(const uint8_t* record, uint16_t size, TsClientInfo* out,
                        const char** reason) {
  static const char* unused = nullptr;
  if (reason == nullptr) reason = &unused;
  *out = TsClientInfo{};
  if (record == nullptr || size < kClientInfoHeadSize) {
    *reason = "shorter than the 88-byte head";
    return false;
  }
  out->length = Get16(record + kCiTotalLength);
  out->version_low = record[kCiVersionLow];
  out->version_high = record[kCiVersionHigh];
  out->flags = record[kCiFlags];
  out->keyboard_layout = static_cast<uint32_t>(Get16(record + kCiKeyboardLayout)) |
                         (static_cast<uint32_t>(Get16(record + kCiKeyboardLayout + 2)) << 16);
  out->scrambled = record[kCiScrambled];
  out->seed = record[kCiScrambleSeed];
  memcpy(out->ports, record + kCiPorts, sizeof out->ports);
  out->build = Get16(record + kCiBuild);
  out->scramble_start = Get16(record + kCiScrambleStart);
  out->scramble_length = Get16(record + kCiScrambleLength);
  out->keyboard_type_low = Get16(record + kCiKeyboardTypeLow);
  out->keyboard_type = record[kCiKeyboardType];
  out->keyboard_type_third = record[kCiKeyboardTypeThird];
  out->function_keys = Get16(record + kCiFunctionKeys);
  if (out->length != size) {
    *reason = "the length field differs from the record's size";
    return false;
  }
  if (out->scrambled > 1) {
    *reason = "the scramble mark is neither 0 nor 1";
    return false;
  }
  // The strings are read from a copy, unscrambled where the record says so.
  uint8_t* copy = new uint8_t[size];
  memcpy(copy, record, size);
  bool ok = true;
  if (out->scrambled == 1) {
    const uint32_t end = uint32_t{out->scramble_start} + out->scramble_length;
    if (out->scramble_start < kClientInfoHeadSize || end > size) {
      *reason = "the scrambled area lies outside the string area";
      ok = false;
    } else {
      UtilUnscramble(out->seed, copy + out->scramble_start, out->scramble_length);
    }
  }
  struct Field {
    uint16_t offset;
    char* text;
  };
  const Field fields[] = {
      {kCiDomain, out->domain},
      {kCiUserName, out->user_name},
      {kCiPassword, out->password},
      {kCiClientDirectory, out->client_directory},
      {kCiWorkDirectory, out->work_directory},
      {kCiInitialProgram, out->initial_program},
      {kCiClientName, out->client_name},
  };
  for (const Field& f : fields) {
    if (!ok) break;
    ok = ReadString(copy, size, Get16(record + f.offset), f.text, reason);
  }
  memset(copy, 0, size);  // the copy held the password in clear
  delete[] copy;
  if (!ok) {
    // What was decoded of the strings is dropped with the record.
    memset(out->password, 0, sizeof out->password);
  }
  return ok;
}
