// The client-information record: its one encoder and the scrambling of its string area.
#include "engine/clientinfo.h"

#include <cstring>

#include "engine/password.h"

namespace {

// Builds the client-information record in a caller's buffer and scrambles its string part. The
// record is a fixed head followed by NUL-ended strings packed without gaps, and the head holds
// each string's offset, low byte first and counted from the record's start. The length routine and
// the encoder take the strings from the same table, so the computed size and the bytes written
// agree. Scrambling works in place on a finished record and notes itself in the head, so it has to
// come after encoding.
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v) {
  Put16(p, static_cast<uint16_t>(v));
  Put16(p + 2, static_cast<uint16_t>(v >> 16));
}

size_t Length(const char* text) {
  return text != nullptr ? std::strlen(text) : 0;
}

// The strings in the order of the area, with the offset field each one's offset goes to.
struct AreaString {
  const char* text;
  uint16_t offset_field;
};

void AreaStrings(const EngClientInfoFields& f, AreaString out[7]) {
  out[0] = {f.domain, kCiDomain};
  out[1] = {f.user_name, kCiUserName};
  out[2] = {f.password, kCiPassword};
  out[3] = {f.client_directory, kCiClientDirectory};
  out[4] = {f.work_directory, kCiWorkDirectory};
  out[5] = {f.initial_program, kCiInitialProgram};
  out[6] = {f.client_name, kCiClientName};
}

// The keyboard type value's fourth byte gives the keyboard type (offset 82) and the
// function-key value (offset 86).
void KeyboardType(uint8_t fourth, uint8_t* type, uint16_t* function_keys) {
  struct Row {
    uint8_t fourth, type;
    uint16_t function_keys;
  };
  static const Row kRows[] = {
      {0x81, 1, 525},  {0x82, 21, 512}, {0x83, 1, 269}, {0x84, 1, 13},
      {0x85, 23, 512}, {0x86, 2, 256},  {0x87, 23, 0},
  };
  // A listed byte gives both values: 0x82 yields type 21 and 512. An unlisted one such as 0x04
  // becomes the type itself, with function-key value 0.
  for (const Row& row : kRows) {
    if (row.fourth == fourth) {
      *type = row.type;
      *function_keys = row.function_keys;
      return;
    }
  }
  *type = fourth;
  *function_keys = 0;
}

}  // namespace

uint32_t EngClientInfoLength(const EngClientInfoFields& fields) {
  AreaString strings[7];
  AreaStrings(fields, strings);
  uint64_t length = kClientInfoHeadSize;
  for (const AreaString& s : strings) {
    const size_t n = Length(s.text);
    // An empty or null string takes no room, not even a NUL; "ab" adds 3.
    if (n != 0) length += n + 1;
  }
  return length > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(length);
}

Status EngClientInfoEncode(const EngClientInfoFields& f, uint8_t* buffer, uint32_t size,
                           uint32_t* length) {
  const uint32_t total = EngClientInfoLength(f);
  // Reported before the checks, so a call with a null buffer still learns the size needed.
  if (length != nullptr) *length = total;
  // The total and the offsets are 16-bit fields.
  if (total > 0xFFFF) return ERR_INVALID_PARAMETER;
  if (buffer == nullptr || size < total) return ERR_BUFFER_TOO_SMALL;
  // Zeroing first leaves offset 0 for each string that is skipped below.
  std::memset(buffer, 0, total);
  Put16(buffer + kCiTotalLength, static_cast<uint16_t>(total));
  buffer[kCiModulesToCome] = 0;
  buffer[kCiModuleClass] = 0;  // the client module
  buffer[kCiVersionLow] = 1;
  buffer[kCiVersionHigh] = 4;
  buffer[kCiFlags] = f.flags;
  Put32(buffer + kCiKeyboardLayout, f.keyboard_layout);
  std::memcpy(buffer + kCiPorts, f.ports, sizeof f.ports);
  Put16(buffer + kCiBuild, kClientInfoBuild);
  Put16(buffer + kCiKeyboardTypeLow, static_cast<uint16_t>(f.keyboard_type_value));
  buffer[kCiKeyboardTypeThird] = static_cast<uint8_t>(f.keyboard_type_value >> 16);
  uint8_t type = 0;
  uint16_t function_keys = 0;
  KeyboardType(static_cast<uint8_t>(f.keyboard_type_value >> 24), &type, &function_keys);
  buffer[kCiKeyboardType] = type;
  Put16(buffer + kCiFunctionKeys, function_keys);

  AreaString strings[7];
  AreaStrings(f, strings);
  uint32_t at = kClientInfoHeadSize;
  for (const AreaString& s : strings) {
    const size_t n = Length(s.text);
    if (n == 0) continue;
    Put16(buffer + s.offset_field, static_cast<uint16_t>(at));
    std::memcpy(buffer + at, s.text, n + 1);
    at += static_cast<uint32_t>(n + 1);
  }
  return STATUS_SUCCESS;
}

Status EngClientInfoScramble(uint8_t* record, uint32_t length, uint8_t seed) {
  if (record == nullptr || length < kClientInfoHeadSize || length > 0xFFFF) {
    return ERR_INVALID_PARAMETER;
  }
  // The checks above keep this from wrapping or being cut.
  const uint16_t area = static_cast<uint16_t>(length - kClientInfoHeadSize);
  UtilScramble(&seed, record + kClientInfoHeadSize, area);
  record[kCiScrambled] = 1;
  // The seed went by address, so the record stores whatever value UtilScramble left in it.
  record[kCiScrambleSeed] = seed;
  Put16(record + kCiScrambleStart, kClientInfoHeadSize);
  Put16(record + kCiScrambleLength, area);
  return STATUS_SUCCESS;
}
