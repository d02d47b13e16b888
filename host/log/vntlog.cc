// The host's event log (VNTLOG).
//
// One log per program: a DOS file, a device or nothing, plus an optional echo of every line to
// the console. Every line is formatted with the bounded formatter into a fixed buffer, so text
// that arrives from a server through a "%s" can make a line shorter but never overrun anything.
//
// A line whose text (everything after the time stamp) is the text of the line before is not
// written again but counted: a server that makes a driver log the same line thousands of times
// costs two lines. The count is written, time-stamped, before the next different line, a hex
// dump, or when the log is closed or reopened; a single repeat is written as the line itself.
//
// The log is built before the engine's C library exists. Until LogAttachClib hands it the
// library, every procedure is safe and does nothing useful: lines are dropped, a LogOpen that
// would need a file or device fails with ERR_OPEN_FAILED (its flags and masks are still taken
// over), and a LogOpen that opens nothing ("nul", an empty name, a zero mask) succeeds as usual.
#include "host/vntlog.h"

#include <cstdarg>
#include <cstddef>
#include <cstring>

#include "engine/format.h"
#include "engine/vntclib.h"
#include "machine/machine.h"

namespace {

// One line: time stamp, text and CR LF, NUL-terminated.
constexpr size_t kLineSize = 1024;
// The console printer formats into a 256-byte buffer; longer text goes out in pieces below that.
constexpr size_t kEchoPiece = 200;
// Bytes shown on one hex-dump line.
constexpr uint32_t kHexPerLine = 16;

struct LogState {
  const VntClib* clib = nullptr;
  int handle = -1;
  uint16_t flags = 0;
  uint32_t class_mask = 0;
  uint32_t event_mask = 0;
  // The text of the last line written (after its stamp, with its CR LF) and how often it came
  // again since.
  char last_text[kLineSize] = {};
  size_t last_length = 0;
  uint32_t repeats = 0;
};

LogState g_log;

bool Enabled(uint32_t class_mask, uint32_t event_mask) {
  return (class_mask & g_log.class_mask) != 0 && (event_mask & g_log.event_mask) != 0;
}

// Prints `text` on the console as it is: it goes out as the argument of "%s", so a '%' or a
// "\n" inside it is not interpreted, and in pieces that fit the console printer's buffer.
void Echo(const char* text, size_t length) {
  char piece[kEchoPiece + 1];
  while (length > 0) {
    size_t n = length < kEchoPiece ? length : kEchoPiece;
    memcpy(piece, text, n);
    piece[n] = '\0';
    g_log.clib->ClibPrintf("%s", piece);
    text += n;
    length -= n;
  }
}

// Writes one finished line to the console (with the echo flag) and to the file (a failing write
// is ignored; with the commit flag the file is committed after it).
void Emit(const char* line, size_t length) {
  if ((g_log.flags & kLogEcho) != 0) Echo(line, length);
  if (g_log.handle != -1) {
    g_log.clib->ClibWrite(g_log.handle, line, static_cast<uint16_t>(length));
    if ((g_log.flags & kLogCommit) != 0) g_log.clib->ClibCommit(g_log.handle);
  }
}

bool HasOutput() {
  return g_log.handle != -1 || (g_log.flags & kLogEcho) != 0;
}

bool IsNulName(const char* name) {
  return (name[0] == 'n' || name[0] == 'N') && (name[1] == 'u' || name[1] == 'U') &&
         (name[2] == 'l' || name[2] == 'L') && name[3] == '\0';
}

void CloseFile() {
  if (g_log.handle != -1 && g_log.clib != nullptr) g_log.clib->ClibClose(g_log.handle);
  g_log.handle = -1;
}

// Writes the time stamp "mm:ss:mmm " into `line` (kLineSize bytes); returns its length.
size_t Stamp(char* line) {
  ClibTime now{};
  g_log.clib->ClibGetTime(&now);
  int stamp =
      ClibFormatTo(line, kLineSize, "%02u:%02u:%03u ", static_cast<unsigned>(now.minute),
                   static_cast<unsigned>(now.second), static_cast<unsigned>(now.hundredths) * 10u);
  return stamp > 0 ? static_cast<size_t>(stamp) : 0;
}

// Ends the text that starts at `line + length` (`text` characters) with CR LF and a NUL.
size_t EndLine(char* line, size_t length, int text) {
  if (text > 0) length += static_cast<size_t>(text);
  line[length++] = '\r';
  line[length++] = '\n';
  line[length] = '\0';
  return length;
}

// Formats one time-stamped line into `line` (kLineSize bytes): "mm:ss:mmm ", the text, CR LF.
// A text too long for the buffer is cut; the CR LF always ends the line. `stamp` gets the
// stamp's length.
size_t FormatLine(char* line, size_t* stamp, const char* format, va_list args) {
  *stamp = Stamp(line);
  // Room for the text: everything but the CR LF and the NUL.
  int text =
      ClibFormat(line + *stamp, kLineSize - 2 - *stamp, format, args, machine::CurrentFarAddress);
  return EndLine(line, *stamp, text);
}

// Writes what the repeats of the last line stand for: the line itself for one, else their count.
void FlushRepeats() {
  if (g_log.repeats == 0) return;
  char line[kLineSize];
  size_t length = Stamp(line);
  if (g_log.repeats == 1) {
    memcpy(line + length, g_log.last_text, g_log.last_length + 1);
    length += g_log.last_length;
  } else {
    int text = ClibFormatTo(line + length, kLineSize - 2 - length, "last line repeated %lu times",
                            static_cast<unsigned long>(g_log.repeats));
    length = EndLine(line, length, text);
  }
  g_log.repeats = 0;
  Emit(line, length);
}

// Forgets the last line (after its repeats are written), so the next line is written whatever
// it says.
void ForgetLastLine() {
  FlushRepeats();
  g_log.last_length = 0;
}

int PrintLine(uint32_t class_mask, uint32_t event_mask, const char* format, va_list args) {
  if (g_log.clib == nullptr || format == nullptr) return 0;
  if ((class_mask & kLogClassForced) == 0 && !Enabled(class_mask, event_mask)) return 0;
  if (!HasOutput()) return 0;
  char line[kLineSize];
  size_t stamp = 0;
  size_t length = FormatLine(line, &stamp, format, args);
  const size_t text = length - stamp;
  if (g_log.last_length != 0 && text == g_log.last_length &&
      memcmp(line + stamp, g_log.last_text, text) == 0) {
    ++g_log.repeats;
    return 0;
  }
  FlushRepeats();
  memcpy(g_log.last_text, line + stamp, text + 1);
  g_log.last_length = text;
  Emit(line, length);
  return static_cast<int>(length);
}

Status LogOpen(const LogOpenParams* params) {
  if (g_log.clib != nullptr) ForgetLastLine();
  CloseFile();
  if (params == nullptr) return ERR_OPEN_FAILED;
  g_log.flags = params->flags;
  g_log.class_mask = params->class_mask;
  g_log.event_mask = params->event_mask;

  // The name is inline in the record; take at most its 260 characters.
  char name[kLogFileNameSize + 1];
  size_t length = strnlen(params->file_name, kLogFileNameSize);
  memcpy(name, params->file_name, length);
  name[length] = '\0';

  if (g_log.class_mask == 0 || g_log.event_mask == 0 || length == 0 || IsNulName(name)) return 0;
  if (g_log.clib == nullptr) return ERR_OPEN_FAILED;

  int handle;
  if (name[length - 1] == ':') {
    // A device ("LPT1:"): opened without the ':', for reading and writing, never created.
    name[length - 1] = '\0';
    handle = name[0] != '\0' ? g_log.clib->ClibOpen(name, kClibOpenReadWrite) : -1;
  } else if ((g_log.flags & kLogAppend) != 0) {
    handle = g_log.clib->ClibOpen(name, kClibOpenReadWrite | kClibOpenCreate | kClibOpenKeep);
    if (handle != -1 && g_log.clib->ClibSeek(handle, 0, 2) < 0) {
      g_log.clib->ClibClose(handle);
      handle = -1;
    }
  } else {
    // Created anew, so it opens empty.
    handle = g_log.clib->ClibOpen(name, kClibOpenReadWrite | kClibOpenCreate);
  }
  if (handle < 0) return ERR_OPEN_FAILED;
  g_log.handle = handle;
  return 0;
}

Status LogClose() {
  if (g_log.clib != nullptr) ForgetLastLine();
  CloseFile();
  return 0;
}

int LogPrintf(uint32_t class_mask, uint32_t event_mask, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int length = PrintLine(class_mask, event_mask, format, args);
  va_end(args);
  return length;
}

// Sixteen bytes a line: each byte as "%02X ", three blanks for each byte missing on the last
// line, two blanks, then the bytes as characters ('.' for control codes, bytes from 128 up and
// '%'), CR LF. No time stamp; the forcing class bit does not apply.
uint32_t LogHexDump(uint32_t class_mask, uint32_t event_mask, const void* data, uint32_t count) {
  if (g_log.clib == nullptr || data == nullptr || !Enabled(class_mask, event_mask) ||
      !HasOutput()) {
    return count;
  }
  ForgetLastLine();
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  // 16 groups of three, two blanks, 16 characters, CR LF, NUL.
  char line[kHexPerLine * 3 + 2 + kHexPerLine + 2 + 1];
  for (uint32_t at = 0; at < count; at += kHexPerLine) {
    uint32_t n = count - at < kHexPerLine ? count - at : kHexPerLine;
    size_t length = 0;
    for (uint32_t i = 0; i < kHexPerLine; ++i) {
      if (i < n) {
        ClibFormatTo(line + length, sizeof(line) - length, "%02X ",
                     static_cast<unsigned>(bytes[at + i]));
      } else {
        memcpy(line + length, "   ", 3);
      }
      length += 3;
    }
    line[length++] = ' ';
    line[length++] = ' ';
    for (uint32_t i = 0; i < n; ++i) {
      uint8_t c = bytes[at + i];
      line[length++] = (c < 32 || c >= 128 || c == '%') ? '.' : static_cast<char>(c);
    }
    line[length++] = '\r';
    line[length++] = '\n';
    line[length] = '\0';
    Emit(line, length);
  }
  return count;
}

void LogAssert(const char* text, const char* source, uint16_t line, uint16_t value) {
  if (g_log.clib == nullptr) return;
  char message[kLineSize];
  int length = ClibFormatTo(message, sizeof(message), "Assert: %s(%u), %s, %u", source,
                            static_cast<unsigned>(line), text, static_cast<unsigned>(value));
  LogPrintf(kLogClassForced, 0, "%s", message);
  Echo(message, length > 0 ? static_cast<size_t>(length) : 0);
  g_log.clib->ClibPrintf("\n");
}

const VntLog kLogTable = {LogOpen, LogClose, LogPrintf, LogHexDump, LogAssert};

}  // namespace

const VntLog* LogTable() {
  return &kLogTable;
}

void LogAttachClib(const VntClib* clib) {
  // A file opened through another library is closed through the library that opened it.
  if (clib != g_log.clib) {
    if (g_log.clib != nullptr) ForgetLastLine();
    CloseFile();
  }
  g_log.clib = clib;
}
