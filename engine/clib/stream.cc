// Buffered file streams over DOS handles, with a 1024-byte buffer from the heap.
//
// The buffer holds the file's bytes as read; a text stream turns CR LF into LF as the bytes are
// taken from it (a CR that ends the buffer is joined with an LF that begins the next fill) and
// drops a Ctrl+Z that ends a fill. Because the buffer keeps the raw bytes, the file position less
// the bytes still buffered is exactly where the reader stands, in text streams too.
#include <cstdint>
#include <cstring>

#include "clib_internal.h"
#include "engine/format.h"
#include "machine/machine.h"

namespace vntclib {
namespace {

constexpr uint8_t kCtrlZ = 26;
constexpr size_t kFilePrintfBufferSize = 512;

bool Refill(ClibStream* s) {
  uint16_t done = 0;
  if (DosRead(s->handle, s->buffer, kClibStreamBufferSize, &done) != 0 || done == 0) {
    s->left = 0;
    return false;
  }
  s->current = s->buffer;
  s->left = done;
  return true;
}

// The next character of the stream, -1 at the end.
int Next(ClibStream* s) {
  for (;;) {
    if (s->left == 0 && !Refill(s)) return -1;
    uint8_t c = *s->current++;
    --s->left;
    if ((s->flags & kClibStreamBinary) != 0) return c;
    if (c == '\r') {
      if (s->left == 0 && !Refill(s)) return '\r';
      if (*s->current == '\n') {
        ++s->current;
        --s->left;
        return '\n';
      }
      return '\r';
    }
    if (c == kCtrlZ && s->left == 0) continue;  // a Ctrl+Z that ends a fill is dropped
    return c;
  }
}

}  // namespace

ClibStream* ClibFileOpen(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr) return nullptr;
  const bool read = std::strchr(mode, 'r') != nullptr;
  const bool write = !read && std::strchr(mode, 'w') != nullptr;
  if (!read && !write) return nullptr;
  auto* stream = static_cast<ClibStream*>(ClibMalloc(sizeof(ClibStream)));
  auto* buffer = static_cast<uint8_t*>(ClibMalloc(kClibStreamBufferSize));
  if (stream == nullptr || buffer == nullptr) {
    if (stream != nullptr) ClibFree(stream);
    if (buffer != nullptr) ClibFree(buffer);
    return nullptr;
  }
  uint16_t handle = 0;
  uint16_t error;
  if (read) {
    error = ClibDosOpen(path, machine::kOpenRead, &handle);
  } else {
    // Written streams start from an empty file, opened for writing only.
    ClibDosDelete(path);
    error = ClibDosCreate(path, 0, &handle);
    if (error == 0) {
      ClibDosClose(handle);
      error = ClibDosOpen(path, machine::kOpenWrite, &handle);
    }
  }
  if (error == 0 && handle > 0xFF) {
    ClibDosClose(handle);
    error = machine::kDosErrTooManyOpenFiles;
  }
  if (error != 0) {
    ClibFree(buffer);
    ClibFree(stream);
    return nullptr;
  }
  stream->current = buffer;
  stream->left = 0;
  stream->buffer = buffer;
  stream->flags = std::strchr(mode, 'b') != nullptr ? kClibStreamBinary : 0;
  stream->handle = static_cast<uint8_t>(handle);
  stream->line_start = 0;
  return stream;
}

uint16_t ClibFileRead(void* buffer, uint16_t size, uint16_t count, ClibStream* stream) {
  if (buffer == nullptr || stream == nullptr) return 0;
  uint32_t want = uint32_t{size} * count;
  if (want > 0xFFFF) want = 0xFFFF;
  auto* out = static_cast<uint8_t*>(buffer);
  uint32_t got = 0;
  if ((stream->flags & kClibStreamBinary) != 0) {
    while (got < want) {
      if (stream->left == 0 && !Refill(stream)) break;
      uint32_t take = want - got < stream->left ? want - got : stream->left;
      std::memcpy(out + got, stream->current, take);
      stream->current += take;
      stream->left = static_cast<uint16_t>(stream->left - take);
      got += take;
    }
  } else {
    while (got < want) {
      int c = Next(stream);
      if (c < 0) break;
      out[got++] = static_cast<uint8_t>(c);
    }
  }
  return static_cast<uint16_t>(got);
}

int ClibFilePrintf(ClibStream* stream, const char* format, ...) {
  if (stream == nullptr) return -1;
  char* text = static_cast<char*>(ClibMalloc(kFilePrintfBufferSize));
  if (text == nullptr) return -1;
  va_list args;
  va_start(args, format);
  int length = ClibFormat(text, kFilePrintfBufferSize, format, args, machine::CurrentFarAddress);
  va_end(args);
  uint16_t done = 0;
  uint16_t error = DosWrite(stream->handle, text, static_cast<uint16_t>(length), &done);
  ClibFree(text);
  return error != 0 ? -1 : done;
}

int ClibFileClose(ClibStream* stream) {
  if (stream == nullptr) return -1;
  uint16_t error = ClibDosClose(stream->handle);
  ClibFree(stream->buffer);
  ClibFree(stream);
  return error != 0 ? -1 : 0;
}

int32_t ClibFileSeek(ClibStream* stream, int32_t offset, int origin) {
  if (stream == nullptr || origin < 0 || origin > 2) return -1;
  // A seek from the current position counts from where the reader stands, not from the end of
  // the bytes already buffered.
  int64_t distance = offset;
  if (origin == 1) distance -= stream->left;
  if (distance < INT32_MIN) return -1;
  stream->left = 0;
  stream->current = stream->buffer;
  uint32_t position = 0;
  if (DosSeek(stream->handle, static_cast<uint8_t>(origin), static_cast<int32_t>(distance),
              &position) != 0) {
    return -1;
  }
  return static_cast<int32_t>(position);
}

int32_t ClibFileTell(ClibStream* stream) {
  if (stream == nullptr) return -1;
  uint32_t position = 0;
  if (DosSeek(stream->handle, 1, 0, &position) != 0) return -1;
  return static_cast<int32_t>(position - stream->left);
}

uint16_t ClibFileGets(char* buffer, uint16_t size, ClibStream* stream) {
  if (buffer == nullptr || stream == nullptr || size == 0) return 0;
  buffer[0] = '\0';
  stream->line_start = ClibFileTell(stream);
  if (size == 1) return 0;
  int c;
  do {
    c = Next(stream);
  } while (c == '\r' || c == '\n');
  uint16_t length = 0;
  while (c >= 0 && c != '\r' && c != '\n') {
    buffer[length++] = static_cast<char>(c);
    if (length == size - 1) break;  // the rest of the line is left for the next call
    c = Next(stream);
  }
  buffer[length] = '\0';
  return length;
}

void ClibFileUnreadLine(ClibStream* stream) {
  if (stream == nullptr || stream->line_start < 0) return;
  ClibFileSeek(stream, stream->line_start, 0);
}

}  // namespace vntclib
