// The display drivers' module-information record.
#include "display/pnmodinfo.h"

#include <cstring>

namespace {

// Only the used fields are written, so the caller must have zeroed the record. The caller must
// also have checked `pair_count`, which is not bounded here. The pair offset counts from the start
// of the area; each pair takes 4 bytes, so the third begins 8 bytes after the first.
void PutArea(const PnModeArea& area, uint8_t* out) {
  WdSetU16(out + 2, area.pattern_bytes);
  WdSetU32(out + 4, area.cache_bytes);
  WdSetU16(out + 8, 1);
  WdSetU16(out + 12, area.colour_flags);
  WdSetU16(out + 16, kPnModeAreaPairs);
  WdSetU16(out + 18, area.pair_count);
  for (uint16_t i = 0; i < area.pair_count; ++i) {
    WdSetU16(out + kPnModeAreaPairs + 4 * i, area.pairs[i].width);
    WdSetU16(out + kPnModeAreaPairs + 4 * i + 2, area.pairs[i].height);
  }
}

// The area at `at`: its pairs must end before the cache fields.
bool GetArea(const uint8_t* record, uint16_t at, PnModeArea* area) {
  const uint8_t* p = record + at;
  // The pairs are found through the stored offset, so a record may place them elsewhere than
  // PutArea does.
  const uint32_t offset = WdGetU16(p + 16);
  const uint32_t count = WdGetU16(p + 18);
  // The count is checked before it sizes anything. The sum below is done in 32 bits, where 16-bit
  // positions cannot wrap it, and `*area` is untouched if either test fails.
  if (count > kPnMaxModePairs) return false;
  if (at + offset + 4 * count > kPnModuleInfoPatternBytes) return false;
  *area = PnModeArea{};
  area->pattern_bytes = WdGetU16(p + 2);
  area->cache_bytes = WdGetU32(p + 4);
  area->colour_flags = WdGetU16(p + 12);
  area->pair_count = static_cast<uint16_t>(count);
  for (uint32_t i = 0; i < count; ++i) {
    area->pairs[i] = {WdGetU16(p + offset + 4 * i), WdGetU16(p + offset + 4 * i + 2)};
  }
  return true;
}

}  // namespace

bool PnModuleInfoEncode(const PnModuleInfo& info, uint8_t out[kPnModuleInfoSize]) {
  // The current mode is exactly one resolution, while the capability lists one or more. Both tests
  // precede the first write, so a refusal leaves `out` as it was.
  if (info.current.pair_count != 1) return false;
  if (info.capability.pair_count == 0 || info.capability.pair_count > kPnMaxModePairs) {
    return false;
  }
  std::memset(out, 0, kPnModuleInfoSize);
  // The caller's head supplies only the fields not set below; length, class, version and host name
  // are always this module's own.
  DriverModuleInfoHead head = info.head;
  head.length = kPnModuleInfoSize;
  head.module_class = MODCLASS_VD;
  head.version_low = kPnModuleVersionLow;
  head.version_high = kPnModuleVersionHigh;
  // Clearing the field first keeps the tail of a longer name in the caller's head out of the
  // record.
  std::memset(head.host_name, 0, sizeof head.host_name);
  std::memcpy(head.host_name, kPnHostModuleName, sizeof kPnHostModuleName);
  DriverModuleInfoHeadEncode(head, out);
  WdSetU32(out + kPnModuleInfoChannelMask, info.channel_mask);
  PutArea(info.current, out + kPnModuleInfoCurrentMode);
  PutArea(info.capability, out + kPnModuleInfoCapability);
  WdSetU32(out + kPnModuleInfoPatternBytes, info.pattern_store_bytes);
  WdSetU32(out + kPnModuleInfoConventionalBytes, info.conventional_cache_bytes);
  WdSetU32(out + kPnModuleInfoExtendedBytes, info.extended_cache_bytes);
  WdSetU32(out + kPnModuleInfoDiskBytes, info.disk_cache_bytes);
  return true;
}

Status PnAnswerModuleInfo(const PnModuleInfo& info, DriverModuleInfoRequest* request) {
  // `size` is both input and output: the room is saved before the needed size replaces it. A
  // caller with too little room learns the size even without a buffer, because the room is tested
  // before the pointer.
  const uint16_t room = request->size;
  request->size = kPnModuleInfoSize;
  if (room < kPnModuleInfoSize) return ERR_BUFFER_TOO_SMALL;
  if (request->buffer == nullptr) return ERR_NULL_POINTER;
  PnModuleInfoEncode(info, static_cast<uint8_t*>(request->buffer));
  return STATUS_SUCCESS;
}

bool PnModuleInfoDecode(const uint8_t* record, uint16_t size, PnModuleInfo* info) {
  if (size < kPnModuleInfoSize) return false;
  // Decoding fills a local, so `*info` changes only once the whole record has been accepted.
  PnModuleInfo out{};
  if (!DriverModuleInfoHeadDecode(record, size, &out.head)) return false;
  // The buffer may be larger than the record, but the length stored in the head must match
  // exactly.
  if (out.head.length != kPnModuleInfoSize || out.head.module_class != MODCLASS_VD) return false;
  out.channel_mask = WdGetU32(record + kPnModuleInfoChannelMask);
  if (!GetArea(record, kPnModuleInfoCurrentMode, &out.current)) return false;
  if (!GetArea(record, kPnModuleInfoCapability, &out.capability)) return false;
  out.pattern_store_bytes = WdGetU32(record + kPnModuleInfoPatternBytes);
  out.conventional_cache_bytes = WdGetU32(record + kPnModuleInfoConventionalBytes);
  out.extended_cache_bytes = WdGetU32(record + kPnModuleInfoExtendedBytes);
  out.disk_cache_bytes = WdGetU32(record + kPnModuleInfoDiskBytes);
  *info = out;
  return true;
}

Status PnAnswerCacheSizes(const PnCacheSizes& sizes, DriverInfoRequest* request) {
  // A null text is sent as an empty one, which still takes a byte for its terminator.
  const char* text = sizes.text == nullptr ? "" : sizes.text;
  const size_t text_size = std::strlen(text) + 1;
  // The total has to fit the 16-bit `length`; a longer text is refused before `length` is touched.
  if (text_size > 0xFFFFu - kPnCacheSizesText) return ERR_BUFFER_TOO_SMALL;
  // The length is set before the buffer is tested, so a caller with too little room can read how
  // much is needed. A text of 5 characters needs 6 bytes beyond the fixed fields.
  request->length = static_cast<uint16_t>(kPnCacheSizesText + text_size);
  if (request->buffer == nullptr || request->size < request->length) return ERR_BUFFER_TOO_SMALL;
  auto* out = static_cast<uint8_t*>(request->buffer);
  WdSetU32(out, sizes.extended_bytes);
  WdSetU32(out + 4, sizes.conventional_bytes);
  WdSetU32(out + 8, sizes.disk_bytes);
  WdSetU32(out + 12, sizes.pattern_bytes);
  std::memcpy(out + kPnCacheSizesText, text, text_size);
  return STATUS_SUCCESS;
}

bool PnPointerPositionDecode(const DriverInfoRequest& request, uint16_t* x, uint16_t* y) {
  // Two 16-bit values need 4 bytes; anything beyond is ignored, and on failure neither output is
  // written.
  if (request.buffer == nullptr || request.size < 4) return false;
  const auto* p = static_cast<const uint8_t*>(request.buffer);
  *x = WdGetU16(p);
  *y = WdGetU16(p + 2);
  return true;
}
