// The module-file encoder and the image helpers of load routines.
#include "engine/modfile.h"

#include <cstring>

#include "machine/machine.h"

namespace {

// Stores the low 16 bits with the low byte first, whatever the host's byte order: 0x0024 becomes
// 24 00. Higher bits are dropped, so callers check the range beforehand.
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

bool IdCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

// Meant to be called twice: a null buffer yields ERR_BUFFER_TOO_SMALL with the needed length in
// *size, and the second call fills a buffer of that length. For a layout that cannot be encoded
// *size stays 0, which tells the two failures apart.
Status ModuleFileEncode(const ModuleFileLayout& layout, uint8_t* buffer, uint32_t buffer_size,
                        uint32_t* size) {
  if (size != nullptr) *size = 0;
  if (layout.id == nullptr) return ERR_INVALID_PARAMETER;
  // Looking one character past the limit is enough to detect an id that is too long without
  // reading further.
  const size_t id_length = strnlen(layout.id, machine::kImageIdSize + 1);
  if (id_length == 0 || id_length > machine::kImageIdSize) return ERR_INVALID_PARAMETER;
  for (size_t i = 0; i < id_length; ++i) {
    if (!IdCharacter(layout.id[i])) return ERR_INVALID_PARAMETER;
  }
  // 64-bit sums keep a file_data near 4 GiB from wrapping round and passing the page check.
  const uint64_t length = uint64_t{kModuleFileMinSize} + layout.file_data;
  const uint64_t pages = (length + 511) / 512;
  const uint64_t extra_paras = (uint64_t{layout.extra_data} + 15) / 16;
  if (pages > 0xFFFF || extra_paras > 0xFFFF) return ERR_INVALID_PARAMETER;
  if (size != nullptr) *size = static_cast<uint32_t>(length);
  if (buffer == nullptr || buffer_size < length) return ERR_BUFFER_TOO_SMALL;

  // Fields not written below rely on this zeroing, as do the NUL after the name and the data
  // bytes.
  std::memset(buffer, 0, static_cast<size_t>(length));
  uint8_t* h = buffer;
  h[0] = 'M';
  h[1] = 'Z';
  Put16(h + 2, static_cast<uint32_t>(length % 512));  // bytes in the last page; 0: a whole page
  Put16(h + 4, static_cast<uint32_t>(pages));
  Put16(h + 6, 1);                                    // relocations
  Put16(h + 8, kModuleFileHeaderSize / 16);           // header paragraphs
  Put16(h + 10, static_cast<uint32_t>(extra_paras));  // minimum extra paragraphs
  Put16(h + 12, 0xFFFF);                              // maximum extra paragraphs
  // 0x1C is 28, so the two words stored next are the single relocation entry, offset first and
  // then segment.
  Put16(h + 24, 0x1C);                                // relocation table
  Put16(h + 28, machine::kImageSegmentOffset);        // the entry: 0000:0024
  Put16(h + 30, 0);

  uint8_t* image = buffer + kModuleFileHeaderSize;
  image[machine::kImageJumpOffset] = 0xE9;
  // A near jump counts from the end of its own three bytes: 20h - 3 = 1Dh.
  Put16(image + machine::kImageJumpOffset + 1, machine::kImageEntryOffset - 3);
  std::memset(image + machine::kImageJumpOffset + 3, 0x90, 3);
  std::memcpy(image + machine::kImageNameOffset, "unknown dll ", 12);  // and the NUL
  std::memcpy(image + machine::kImageMagicOffset, machine::kImageMagic,
              sizeof machine::kImageMagic);
  std::memset(image + machine::kImageIdOffset, ' ', machine::kImageIdSize);
  std::memcpy(image + machine::kImageIdOffset, layout.id, id_length);
  std::memcpy(image + machine::kImageEntryOffset, machine::kImageEntryStub,
              sizeof machine::kImageEntryStub);
  return STATUS_SUCCESS;
}

// No data goes into the file; the whole data area is requested as extra memory instead.
ModuleFileLayout ModuleFileLayoutOf(const machine::ModuleDescriptor& module) {
  return ModuleFileLayout{module.id, 0, module.data_size};
}

// A segment counts 16-byte paragraphs, hence the shift by 4 to reach a linear address.
void* ModuleImageData(uint16_t load_segment) {
  return machine::Machine::Current().arena().At((uint32_t{load_segment} << 4) +
                                                machine::kImageDataOffset);
}

// Counts from the start of the image, not of the data: 17 bytes end at 30h + 17 = 65, which takes
// 5 paragraphs. Sizes beyond 16 bits are capped at 0xFFFF rather than wrapped to a small number.
uint16_t ModuleResidentParas(uint32_t data_size) {
  const uint64_t end = uint64_t{machine::kImageDataOffset} + data_size;
  const uint64_t paras = (end + 15) / 16;
  return paras > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(paras);
}
