// VNTMEMINI: lookups in the engine's copy of a connection's MemIniImage, or in the fallback block.
#include "engine/vntmemini.h"

#include <cstring>
#include <new>

#include "engine/inivalue.h"
#include "engine/memimage.h"
#include "engine/vntclib.h"

struct MemIniState {
  const VntClib* clib;
  char* copy;          // the image from its second byte on, or null
  uint32_t copy_size;  // bytes in the copy
  const char* fallback;
};

namespace {

// The state of the library built last (the engine's data segment).
MemIniState* g_memini = nullptr;

constexpr uint16_t kNumberBufferSize = 256;

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Stores at most size - 1 bytes of `text` and a NUL; the length stored. The text may lie in the
// buffer itself (a caller passing its buffer as the default).
uint16_t Store(char* buffer, uint16_t size, const char* text, size_t length) {
  if (buffer == nullptr || size == 0) return 0;
  const size_t n = length < size - 1u ? length : size - 1u;
  std::memmove(buffer, text, n);
  buffer[n] = '\0';
  return static_cast<uint16_t>(n);
}

// The fallback block: "key=value" strings ended by an empty string, key and value trimmed of
// blanks and tabs. A pointer whose first string holds no '=' is a name (an INI file's, say), not
// a block: it has one NUL only, so nothing behind it is read, and it yields the defaults.
uint16_t SearchFallback(const char* block, const char* key, const char* default_value, char* buffer,
                        uint16_t size) {
  const uint32_t key_length = static_cast<uint32_t>(std::strlen(key));
  const bool lines = std::strchr(block, '=') != nullptr;
  for (const char* p = block; lines && *p != '\0'; p += std::strlen(p) + 1) {
    const char* equals = std::strchr(p, '=');
    if (equals == nullptr) continue;
    const char* k = p;
    const char* k_end = equals;
    while (k < k_end && IsBlank(*k)) ++k;
    while (k_end > k && IsBlank(k_end[-1])) --k_end;
    if (!IniSameName(k, static_cast<uint32_t>(k_end - k), key, key_length)) continue;
    const char* v = equals + 1;
    const char* v_end = v + std::strlen(v);
    while (v < v_end && IsBlank(*v)) ++v;
    while (v_end > v && IsBlank(v_end[-1])) --v_end;
    return Store(buffer, size, v, static_cast<size_t>(v_end - v));
  }
  return Store(buffer, size, default_value, std::strlen(default_value));
}

uint16_t MemIniGetString(const char* section, const char* key, const char* default_value,
                         char* buffer, uint16_t size) {
  if (default_value == nullptr) default_value = "";
  uint16_t result = Store(buffer, size, default_value, std::strlen(default_value));
  MemIniState* st = g_memini;
  if (st == nullptr || key == nullptr) return result;
  if (st->copy == nullptr) {
    if (st->fallback == nullptr) return result;
    return SearchFallback(st->fallback, key, default_value, buffer, size);
  }
  uint32_t length = 0;
  const char* value = MemIniImageFind(st->copy, st->copy_size, section, key, &length);
  if (value == nullptr) return result;
  // A value that does not fit leaves the default in the buffer; the result is its length still.
  if (buffer != nullptr && length < size) {
    std::memcpy(buffer, value, length);
    buffer[length] = '\0';
  }
  return static_cast<uint16_t>(length);
}

// Fetches the value into a heap buffer with an empty default; false when it is empty or the heap
// has no room.
bool FetchValue(const char* section, const char* key, char** text) {
  MemIniState* st = g_memini;
  *text = nullptr;
  if (st == nullptr) return false;
  char* buffer = static_cast<char*>(st->clib->ClibMalloc(kNumberBufferSize));
  if (buffer == nullptr) return false;
  // The text fetched is empty for a missing key and for a value too long for the buffer (the
  // empty default stays there).
  MemIniGetString(section, key, "", buffer, kNumberBufferSize);
  if (buffer[0] == '\0') {
    st->clib->ClibFree(buffer);
    return false;
  }
  *text = buffer;
  return true;
}

uint32_t MemIniGetLong(const char* section, const char* key, uint32_t default_value) {
  char* text = nullptr;
  if (!FetchValue(section, key, &text)) return default_value;
  const uint32_t value = IniParseNumber(text);
  g_memini->clib->ClibFree(text);
  return value;
}

uint16_t MemIniGetInt(const char* section, const char* key, uint16_t default_value) {
  return static_cast<uint16_t>(MemIniGetLong(section, key, default_value));
}

uint16_t MemIniGetBool(const char* section, const char* key, uint16_t default_value) {
  char* text = nullptr;
  if (!FetchValue(section, key, &text)) return default_value;
  const uint16_t value = IniParseBool(text);
  g_memini->clib->ClibFree(text);
  return value;
}

uint16_t MemIniFreeImage() {
  MemIniState* st = g_memini;
  if (st == nullptr) return 0;
  if (st->copy != nullptr) st->clib->ClibFree(st->copy);
  st->copy = nullptr;
  st->copy_size = 0;
  return 0;
}

uint16_t MemIniSetImage(const char* image) {
  MemIniState* st = g_memini;
  if (st == nullptr) return 0;
  // The copy runs from the image's second byte through its closing double NUL.
  const uint32_t image_size = MemIniImageSize(image);
  char* copy = nullptr;
  if (image_size != 0) {
    copy = static_cast<char*>(st->clib->ClibMalloc(static_cast<uint16_t>(image_size - 1)));
    if (copy != nullptr) std::memcpy(copy, image + 1, image_size - 1);
  }
  // The earlier copy goes whatever the outcome: a failed set leaves no image.
  MemIniFreeImage();
  if (copy == nullptr) return 0;
  st->copy = copy;
  st->copy_size = image_size - 1;
  return static_cast<uint16_t>(st->copy_size);
}

uint16_t MemIniSetFile(const char* fallback) {
  if (g_memini != nullptr) g_memini->fallback = fallback;
  return 0;
}

const VntMemIni kTable = {
    MemIniSetImage,   // 0
    MemIniSetFile,    // 1
    MemIniGetString,  // 2
    MemIniGetInt,     // 3
    MemIniGetLong,    // 4
    MemIniGetBool,    // 5
    MemIniFreeImage,  // 6
};

}  // namespace

size_t MemIniStateSize() {
  return sizeof(MemIniState);
}

Status MemIniInit(void* storage, const VntClib* clib) {
  if (storage == nullptr || clib == nullptr) return ERR_NULL_POINTER;
  g_memini = new (storage) MemIniState{clib, nullptr, 0, nullptr};
  return STATUS_SUCCESS;
}

void MemIniShutdown() {
  MemIniFreeImage();
  g_memini = nullptr;
}

const VntMemIni* MemIniTable() {
  return &kTable;
}
