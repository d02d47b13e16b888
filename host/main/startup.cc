// The start-up steps of the host program: the FILES= test, the INI files, the event log, the
// hotkeys, NoUmb and the client name.
#include "host/startup.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/vntclib.h"
#include "engine/vntkbd.h"
#include "host/options.h"
#include "host/vntlog.h"
#include "host/vntprofile.h"
#include "machine/machine.h"

namespace {

// The same section name is looked up in three files: the log and hotkey settings in APPSRV.INI,
// NoUmb in FARSCOPE.INI and the client name in QMCNAME.INI.
constexpr char kFarscopeSection[] = "Farscope";
// Passed as the default when ClientName is read, so getting it back tells HostSettleClientName
// that no name is stored yet.
constexpr char kUndefinedName[] = "<Undefined>";
constexpr char kClientNameKey[] = "ClientName";
// QMCNAME.INI is a small file; one larger than this is not rewritten.
constexpr uint32_t kClientNameFileMax = 32768;
// DOS holds at most one system file table a file; a longer chain is not followed further.
constexpr unsigned kMaxFileTables = 255;
// The LAN Manager workstation information: level 10 into a buffer of 256 bytes.
constexpr uint16_t kWorkstationInfoLevel = 10;
// Sizes the allocation and is also passed to DOS in CX, so the call cannot be told of more room
// than the buffer has.
constexpr uint16_t kWorkstationBufferSize = 256;

// Folds ASCII letters only; other bytes, accented letters included, must match exactly.
char Fold(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Both texts must have at least `length` characters, as no NUL is looked for; the callers compare
// the lengths first.
bool SameText(const char* a, const char* b, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (Fold(a[i]) != Fold(b[i])) return false;
  }
  return true;
}

bool SameText(const char* a, const char* b) {
  const size_t length = std::strlen(a);
  return length == std::strlen(b) && SameText(a, b, length);
}

// Mode 0 asks only whether the path is there, not whether it may be read or written.
bool Exists(const VntClib* clib, const std::string& path) {
  return clib->ClibAccess(path.c_str(), 0) == 0;
}

// One INI file: the option's value, else the default name; a bare name from the current
// directory when it is there, else from the program directory.
std::string Settle(const VntClib* clib, const std::string& program_directory, const char* given,
                   const char* default_name) {
  std::string path = given[0] != '\0' ? given : default_name;
  // A path with a drive or directory in it is taken as given. The result is not tested again after
  // the program directory is put in front, so the caller must check that the file exists.
  if (path.find_first_of(":\\/") == std::string::npos && !Exists(clib, path)) {
    path = program_directory + path;
  }
  return path;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// A line of INI text: [begin, end) without its line end.
struct Line {
  size_t begin;
  size_t end;
  size_t next;  // where the following line begins
};

// CR LF, a lone CR and a lone LF each end a line. For "ab\r\ncd" at 0 this gives begin 0, end 2,
// next 4. With `at` inside the text, `next` is always greater than `at`, which is what ends the
// loop in WithClientName.
Line LineAt(const std::string& text, size_t at) {
  size_t end = at;
  while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
  size_t next = end;
  if (next < text.size() && text[next] == '\r') ++next;
  if (next < text.size() && text[next] == '\n') ++next;
  return Line{at, end, next};
}

// Whether the line is the header of `section` (the text between '[' and the first ']').
bool IsHeaderOf(const std::string& text, const Line& line, const char* section) {
  if (line.begin >= line.end || text[line.begin] != '[') return false;
  // The search runs on through the whole text, so a bracket found on a later line has to be
  // rejected by comparing with line.end.
  const size_t close = text.find(']', line.begin);
  if (close == std::string::npos || close >= line.end) return false;
  // For "[Farscope]" at offset 0 the bracket closes at 9, and 9 - 0 - 1 gives the 8 characters of
  // the name.
  const size_t length = close - line.begin - 1;
  return length == std::strlen(section) && SameText(text.data() + line.begin + 1, section, length);
}

// Whether the line is an entry (not a comment) whose key is `key`.
bool IsEntryOf(const std::string& text, const Line& line, const char* key) {
  if (line.begin >= line.end || text[line.begin] == ';') return false;
  const size_t equals = text.find('=', line.begin);
  if (equals == std::string::npos || equals >= line.end) return false;
  // Blanks on both sides of the key are dropped, so "  clientname = X" still counts as an entry
  // for ClientName.
  size_t from = line.begin, to = equals;
  while (from < to && IsBlank(text[from])) ++from;
  while (to > from && IsBlank(text[to - 1])) --to;
  return to - from == std::strlen(key) && SameText(text.data() + from, key, to - from);
}

// The file's text with [Farscope] ClientName set to `name`, the rest kept.
std::string WithClientName(const std::string& text, const char* name) {
  // Three outcomes: an existing entry is replaced in place, a section without the key gets the
  // entry right behind its header, and a text without the section gets both at its end.
  const std::string entry = std::string(kClientNameKey) + " = " + name;
  size_t header_next = std::string::npos;
  for (size_t at = 0; at < text.size();) {
    const Line line = LineAt(text, at);
    // Until the header is found, entries are passed over, so a ClientName in some other section is
    // left alone. Only the first [Farscope] section is searched.
    if (header_next == std::string::npos) {
      if (IsHeaderOf(text, line, kFarscopeSection)) header_next = line.next;
    } else if (line.begin < line.end && text[line.begin] == '[') {
      break;  // the section ends without the key
    } else if (IsEntryOf(text, line, kClientNameKey)) {
      // line.end lies before the line end characters, so the old line's own CR LF is kept behind
      // the new entry.
      return text.substr(0, line.begin) + entry + text.substr(line.end);
    }
    at = line.next;
  }
  if (header_next != std::string::npos) {
    // Behind the header line; a header that ends the file gets its line end first.
    std::string head = text.substr(0, header_next);
    if (head.empty() || (head.back() != '\n' && head.back() != '\r')) head += "\r\n";
    return head + entry + "\r\n" + text.substr(header_next);
  }
  std::string out = text;
  if (!out.empty() && out.back() != '\n' && out.back() != '\r') out += "\r\n";
  return out + "[" + kFarscopeSection + "]\r\n" + entry + "\r\n";
}

// Reads the whole file into `text`. False when it is there but cannot be read whole (or is too
// large); `exists` tells whether it is there at all.
bool ReadWhole(const VntClib* clib, const char* path, std::string* text, bool* exists) {
  text->clear();
  *exists = false;
  uint16_t handle = 0;
  // The open doubles as the existence test: when it fails, `text` stays empty, `exists` stays
  // false and the result is still true, which makes the caller compose a new file.
  if (clib->ClibDosOpen(path, machine::kOpenRead, &handle) != 0) return true;
  *exists = true;
  bool ok = true;
  char chunk[1024];
  for (;;) {
    uint16_t done = 0;
    if (clib->ClibDosRead(handle, chunk, sizeof chunk, &done) != 0) {
      ok = false;
      break;
    }
    // A successful read of zero bytes is how DOS reports the end of the file.
    if (done == 0) break;
    text->append(chunk, done);
    // Tested after each chunk is added, so a file of exactly 32768 bytes still passes and a larger
    // one is given up without reading the rest.
    if (text->size() > kClientNameFileMax) {
      ok = false;
      break;
    }
  }
  // The failures above leave the loop with break instead of returning, so that the handle is
  // closed on every path.
  clib->ClibDosClose(handle);
  return ok;
}

// The entries of all DOS system file tables: the chain from the list of lists, each table's
// count added up.
unsigned SystemFileCount() {
  // DOS function 52h returns the list of lists in ES:BX, and the far pointer at offset 4 leads to
  // the first file table. Each table begins with the offset and segment of the next one, followed
  // by its entry count at offset 4. Tables of 5 and 35 entries add up to 40.
  machine::Machine& pc = machine::Machine::Current();
  machine::Regs lists;
  lists.set_ah(0x52);
  pc.Int(0x21, lists);
  const machine::Arena& arena = pc.arena();
  const uint32_t first = machine::Linear(machine::FarPtr{lists.es, lists.bx}) + 4;
  machine::FarPtr table{arena.Read16(first + 2), arena.Read16(first)};
  unsigned total = 0;
  // Offset FFFFh marks the last table; the limit on n keeps a chain that loops back on itself from
  // running forever.
  for (unsigned n = 0; table.off != 0xFFFF && n < kMaxFileTables; ++n) {
    const uint32_t at = machine::Linear(table);
    total += arena.Read16(at + 4);
    table = machine::FarPtr{arena.Read16(at + 2), arena.Read16(at)};
  }
  return total;
}

}  // namespace

Status HostCheckFileTable(const VntClib* clib) {
  machine::Regs version;
  // Function 3306h returns the true DOS version with the major number in BL and the minor in BH,
  // so the word compares by minor number first: 6.22 is 1606h and 5.50 is 3205h. At or above the
  // NT word the file tables are not examined.
  version.ax = 0x3306;
  machine::Machine::Current().Int(0x21, version);
  if (version.bx >= kHostNtVersionWord) return STATUS_SUCCESS;
  const unsigned total = SystemFileCount();
  if (total >= kHostMinimumFiles) return STATUS_SUCCESS;
  HostPrintMessage(clib, kHostMsgFilesTooFew, static_cast<int>(total));
  // HostLocateIniFiles returns the same status for a missing file, so only the printed message
  // tells the two cases apart.
  return ERR_FARSCOPE_INI_NOT_FOUND;
}

// The separator is kept so that a file name can be appended directly: "C:\FS\FARSCOPE.EXE" gives
// "C:\FS\" and "C:FARSCOPE.EXE" gives "C:". A path with neither separator, or a null one, gives an
// empty string.
std::string HostProgramDirectory(const char* program_path) {
  const std::string path = program_path != nullptr ? program_path : "";
  size_t cut = path.find_last_of('\\');
  if (cut == std::string::npos) cut = path.find_last_of(':');
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

Status HostLocateIniFiles(const VntClib* clib, const std::string& program_directory,
                          const HostOptions& options, HostIniPaths* paths) {
  struct File {
    const char* given;
    const char* default_name;
    std::string* path;
    bool optional;
  };
  const File files[] = {
      {options.farscope_ini, "FARSCOPE.INI", &paths->farscope_ini, false},
      {options.module_ini, "MODULE.INI", &paths->module_ini, false},
      {options.modem_ini, "MODEM.INI", &paths->modem_ini, true},
      {options.appsrv_ini, "APPSRV.INI", &paths->appsrv_ini, false},
  };
  // The files are settled in table order and the first missing required one ends the step, leaving
  // the paths after it unset. A missing optional file is no error; its empty path tells later code
  // that there is none.
  for (const File& f : files) {
    *f.path = Settle(clib, program_directory, f.given, f.default_name);
    if (Exists(clib, *f.path)) continue;
    if (f.optional) {
      f.path->clear();
      continue;
    }
    HostPrintMessage(clib, kHostMsgFileNotFound, f.path->c_str());
    return ERR_FARSCOPE_INI_NOT_FOUND;
  }
  return STATUS_SUCCESS;
}

Status HostApplyLogSettings(const VntClib* clib, const VntLog* log, const VntProfile* profile,
                            const HostOptions& options, const char* appsrv_ini,
                            std::string* log_file) {
  LogOpenParams params;
  // The zeroing also supplies the NUL behind a shorter file name, since the memcpy below copies
  // the characters without one.
  std::memset(&params, 0, sizeof params);
  params.class_mask = options.class_mask;
  params.event_mask = options.event_mask;
  if (options.log_file[0] != '\0') {
    std::memcpy(params.file_name, options.log_file, strnlen(options.log_file, kLogFileNameSize));
  } else {
    profile->ProfileGetString(kFarscopeSection, "LogFile", "farscope.log", params.file_name,
                              sizeof params.file_name, appsrv_ini);
  }
  // Both masks must come from the options to count. If only one is given it is dropped too, and
  // the INI switches decide both; with none of the keys set, connect and error events are logged.
  if (params.class_mask == 0 || params.event_mask == 0) {
    struct Switch {
      const char* key;
      uint16_t on_by_default;
      uint32_t event;
    };
    const Switch switches[] = {
        {"LogConnect", 1, kLogEventConnect},   {"LogErrors", 1, kLogEventErrors},
        {"LogTransmit", 0, kLogEventTransmit}, {"LogReceive", 0, kLogEventReceive},
        {"LogKeyboard", 0, kLogEventKeyboard},
    };
    params.class_mask = kLogClassNormal;
    params.event_mask = 0;
    for (const Switch& s : switches) {
      if (profile->ProfileGetBool(kFarscopeSection, s.key, s.on_by_default, appsrv_ini) != 0) {
        params.event_mask |= s.event;
      }
    }
    if (profile->ProfileGetBool(kFarscopeSection, "LogAppend", 0, appsrv_ini) != 0) {
      params.flags |= kLogAppend;
    }
  }
  // Applied after the INI value so that the option wins: 0 clears appending, 1 sets it, and any
  // other value leaves what the INI file chose.
  if (options.log_append == 0) params.flags &= static_cast<uint16_t>(~kLogAppend);
  if (options.log_append == 1) params.flags |= kLogAppend;
  if (options.verbose != 0) params.flags |= kLogEcho;
  *log_file = params.file_name;
  const Status status = log->LogOpen(&params);
  if (status != STATUS_SUCCESS) {
    // A log that cannot be opened is reported but does not stop the program; HostMain goes on
    // without looking at this status.
    HostPrintMessage(clib, kHostMsgLogOpenFailed, static_cast<int>(status), params.file_name);
  }
  return status;
}

void HostRegisterHotkeys(const VntKbd* kbd, const VntProfile* profile, const char* appsrv_ini,
                         const char* module_ini) {
  if (kbd == nullptr) return;
  // Each hotkey takes two lookups: APPSRV.INI gives the name of a key and of a shift state, and
  // MODULE.INI turns each name into a number. With Hotkey1Char=F1, the scan code is the F1 entry
  // of [Hotkey Keys]. A name that is not listed there yields 0.
  for (unsigned n = 1; n <= 2; ++n) {
    char key[32], name[32];
    std::snprintf(key, sizeof key, "Hotkey%uChar", n);
    profile->ProfileGetString(kFarscopeSection, key, "", name, sizeof name, appsrv_ini);
    const uint16_t scan_code = profile->ProfileGetInt("Hotkey Keys", name, 0, module_ini);
    std::snprintf(key, sizeof key, "Hotkey%uShift", n);
    profile->ProfileGetString(kFarscopeSection, key, "", name, sizeof name, appsrv_ini);
    const uint16_t shift = profile->ProfileGetInt("Hotkey Shift States", name, 0, module_ini);
    // n starts at 1, so the -1 makes the first hotkey ENG_EVENT_HOTKEY1 and the second the value
    // after it.
    kbd->KbdSetHotkey(static_cast<uint16_t>(ENG_EVENT_HOTKEY1 - 1 + n), scan_code, shift);
  }
}

uint16_t HostReadNoUmb(const VntProfile* profile, const HostOptions& options,
                       const char* farscope_ini) {
  // The option can only switch NoUmb on; without it the INI file decides.
  if (options.no_umb != 0) return 1;
  return profile->ProfileGetBool(kFarscopeSection, "NoUmb", 0, farscope_ini) != 0 ? 1 : 0;
}

std::string HostClientNameFile(const VntClib* clib) {
  const uint16_t drive = clib->ClibGetBootDrive();  // 1 = A
  // Drive 3 becomes 'C'; a number outside 1 to 26 falls back to 'C' as well.
  const char letter = static_cast<char>(drive >= 1 && drive <= 26 ? 'A' + drive - 1 : 'C');
  return std::string(1, letter) + ":\\QMCNAME.INI";
}

std::string HostWorkstationName(const VntClib* clib) {
  // DOS is given the buffer as segment and offset, so it has to come from the engine's heap, where
  // the arena can form a far address for it, and not from the C++ stack.
  auto* buffer = static_cast<uint8_t*>(clib->ClibMalloc(kWorkstationBufferSize));
  if (buffer == nullptr) return std::string();
  machine::Machine& pc = machine::Machine::Current();
  const machine::Arena& arena = pc.arena();
  const machine::FarPtr at = arena.FarOf(buffer);
  machine::Regs r;
  r.ax = 0x5F44;
  r.bx = kWorkstationInfoLevel;
  r.cx = kWorkstationBufferSize;
  r.es = at.seg;
  r.di = at.off;
  pc.Int(0x21, r);
  std::string name;
  // Carry means that DOS refused the call, for instance with no network loaded; the name then
  // stays empty, just as when the allocation fails.
  if (!r.carry()) {
    // The first far pointer of the answer names the computer; the name is read up to its NUL,
    // never past the client name's length.
    const machine::FarPtr computer{static_cast<uint16_t>(buffer[2] | (buffer[3] << 8)),
                                   static_cast<uint16_t>(buffer[0] | (buffer[1] << 8))};
    if (!(computer.seg == 0 && computer.off == 0)) {
      const uint32_t from = machine::Linear(computer);
      for (uint32_t i = 0; i < kHostClientNameSize; ++i) {
        const uint8_t c = arena.Read8(from + i);
        if (c == 0) break;
        name.push_back(static_cast<char>(c));
      }
    }
  }
  // Freed only after the name has been copied out, because the computer name's pointer may lead
  // into this same buffer.
  clib->ClibFree(buffer);
  return name;
}

void HostSettleClientName(const VntClib* clib, const VntProfile* profile, const char* given,
                          const char* workstation_name, char* client_name) {
  // The order is the option, then QMCNAME.INI, then the workstation name. `client_name` must have
  // room for kHostClientNameSize characters and a NUL; longer names are cut. A name from the
  // option holds for this run only and is not written to the file.
  if (given != nullptr && given[0] != '\0') {
    const size_t length = strnlen(given, kHostClientNameSize);
    std::memcpy(client_name, given, length);
    client_name[length] = '\0';
  } else {
    const std::string path = HostClientNameFile(clib);
    profile->ProfileGetString(kFarscopeSection, kClientNameKey, kUndefinedName, client_name,
                              kHostClientNameSize + 1, path.c_str());
    // Without a workstation name either, the client name remains "<Undefined>".
    if (SameText(client_name, kUndefinedName) && workstation_name != nullptr &&
        workstation_name[0] != '\0') {
      const size_t length = strnlen(workstation_name, kHostClientNameSize);
      std::memcpy(client_name, workstation_name, length);
      client_name[length] = '\0';
      // The workstation name is stored so that the next run finds it in the file. The result is
      // not looked at: the name serves this run even if it could not be saved.
      HostWriteClientName(clib, profile, path.c_str(), client_name);
    }
  }
  profile->ProfileFlushAll();
}

Status HostWriteClientName(const VntClib* clib, const VntProfile* profile, const char* path,
                           const char* name) {
  std::string text;
  bool exists = false;
  // A file that cannot be read whole is left untouched, since rewriting it from a partial text
  // would lose its other entries.
  if (!ReadWhole(clib, path, &text, &exists)) return ERR_BAD_FILE;
  const std::string out = exists ? WithClientName(text, name)
                                 : std::string("[") + kFarscopeSection + "]\r\n" + kClientNameKey +
                                       " = " + name + "\r\n";
  // The reader may hold the file open; it lets go of it before the file is replaced.
  if (profile != nullptr) profile->ProfileForgetFile(path);
  const int handle = clib->ClibOpen(path, kClibOpenWrite | kClibOpenCreate);
  if (handle < 0) return ERR_OPEN_FAILED;
  Status status = STATUS_SUCCESS;
  for (size_t at = 0; at < out.size();) {
    // ClibWrite takes a 16-bit count, so the text goes out in pieces of at most 32768 bytes: 32800
    // bytes are written as 32768 and then 32.
    const size_t piece = out.size() - at < 0x8000 ? out.size() - at : 0x8000;
    const int written = clib->ClibWrite(handle, out.data() + at, static_cast<uint16_t>(piece));
    // Zero bytes written counts as a failure too; otherwise a full disk would keep this loop from
    // ending.
    if (written <= 0) {
      status = ERR_OPEN_FAILED;
      break;
    }
    // Advances by what was really written, so after a short write the next pass continues with the
    // remainder.
    at += static_cast<size_t>(written);
  }
  clib->ClibClose(handle);
  return status;
}
