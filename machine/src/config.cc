/*
 * Turns the text of a settings file into a MachineConfig and locates that file on the host.
 * LoadMachineConfig picks the path, reads the file and hands its text to ParseMachineConfig, which
 * tracks the current section and passes each key and value to SetKey. SetKey checks the value with
 * the small parsers above it, or with those for network, NetBIOS and serial settings, and stores
 * it. Parsing stops at the first bad line, and what earlier lines set stays in the caller's
 * config. Line order matters for a second drive letter, which copies the folder of a letter given
 * before it.
 */
#include "machine/config.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "machine/doskernel.h"

namespace machine {
namespace {

// Dropping '\r' lets files with CR LF line ends parse like plain LF ones. A blank string gives an
// empty one.
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// The cast to unsigned char matters: tolower is undefined for the negative values a plain char can
// hold.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The whole string must be a number no greater than max, so "64kb" is refused at the 'k'. On
// failure *out keeps its old value.
bool ParseUnsigned(const std::string& v, int base, uint32_t max, uint32_t* out) {
  if (v.empty()) return false;
  char* end = nullptr;
  unsigned long n = std::strtoul(v.c_str(), &end, base);
  if (*end != '\0' || n > max) return false;
  *out = static_cast<uint32_t>(n);
  return true;
}

// The result says whether the word was understood, not which value it had. An unknown word leaves
// *out alone.
bool ParseBool(const std::string& v, bool* out) {
  std::string l = Lower(v);
  if (l == "yes" || l == "on" || l == "true" || l == "1") {
    *out = true;
    return true;
  }
  if (l == "no" || l == "off" || l == "false" || l == "0") {
    *out = false;
    return true;
  }
  return false;
}

bool ParseDriveLetter(const std::string& v, char* out) {
  if (v.size() != 1 || !std::isalpha(static_cast<unsigned char>(v[0]))) return false;
  *out = static_cast<char>(std::toupper(static_cast<unsigned char>(v[0])));
  return true;
}

// "D000-EFFF, B000-B7FF": inclusive paragraph ranges.
bool ParseUpper(const std::string& v, std::vector<UpperRegion>* out) {
  // Clearing first makes a later "upper" line replace an earlier one. "none" and an empty value
  // both give no ranges.
  out->clear();
  if (Lower(v) == "none") return true;
  std::stringstream ss(v);
  std::string item;
  while (std::getline(ss, item, ',')) {
    item = Trim(item);
    size_t dash = item.find('-');
    uint32_t a = 0, b = 0;
    // Both ends are hexadecimal segments; a range must start at A000 or above and end below F000.
    if (dash == std::string::npos || !ParseUnsigned(Trim(item.substr(0, dash)), 16, 0xFFFF, &a) ||
        !ParseUnsigned(Trim(item.substr(dash + 1)), 16, 0xFFFF, &b) || b < a || a < 0xA000 ||
        b >= 0xF000) {
      return false;
    }
    // The end is inclusive, hence the + 1: D000-EFFF is stored as start 0xD000 and length 0x2000
    // paragraphs, which is 128 KB.
    out->push_back({static_cast<uint16_t>(a), static_cast<uint16_t>(b - a + 1)});
  }
  return true;
}

// "YYYY-MM-DD HH:MM:SS.hh" (the hundredths optional).
bool ParseStart(const std::string& v, DosDate* date, uint32_t* ms) {
  unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, hh = 0;
  // Six fields are enough, and hh then stays 0. The fraction counts whole hundredths, so
  // 12:34:56.78 becomes 45,296,000 + 780 = 45,296,780 ms.
  int n = std::sscanf(v.c_str(), "%u-%u-%u %u:%u:%u.%u", &y, &mo, &d, &h, &mi, &s, &hh);
  if (n < 6 || y < 1980 || y > 2099 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 ||
      s > 59 || hh > 99) {
    return false;
  }
  date->year = static_cast<uint16_t>(y);
  date->month = static_cast<uint8_t>(mo);
  date->day = static_cast<uint8_t>(d);
  // The weekday is not in the text, so it is derived from the day count: 1980-01-01 is day 0 and
  // gives (0 + 2) % 7 = 2, a Tuesday when Sunday is 0.
  date->weekday = Clock::DateFromDays(Clock::DaysFromDate(*date)).weekday;
  *ms = ((h * 60 + mi) * 60 + s) * 1000 + hh * 10;
  return true;
}

// An absolute path is taken as it stands. With an empty base a relative path stays relative to the
// process's current directory.
std::string JoinFolder(const std::string& base, const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  if (base.empty()) return path;
  return base + "/" + path;
}

// Adds a mapping without a folder when the letter is new, so "c.readonly" may come before "c". The
// pointer leads into the vector and is invalid once another drive is added, so it must not be kept
// across lines.
DriveMapping* FindDrive(MachineConfig* c, char letter) {
  for (DriveMapping& d : c->drives) {
    if (d.letter == letter) return &d;
  }
  c->drives.push_back(DriveMapping{letter, "", false, 0});
  return &c->drives.back();
}

// Returns false for an unknown section or key and for a value out of range; the caller turns that
// into an error with the line number. Numbers go through n first, so a refused one does not reach
// the config. The key arrives in lower case, the value as written.
bool SetKey(MachineConfig* c, const std::string& section, const std::string& key,
            const std::string& value, const std::string& base) {
  uint32_t n = 0;
  if (section == "memory") {
    if (key == "conventional_kb") {
      if (!ParseUnsigned(value, 10, 640, &n) || n < 64) return false;
      c->conventional_kb = n;
      return true;
    }
    if (key == "first_mcb") {
      if (!ParseUnsigned(value, 16, 0x4000, &n) || n < kDosDataEnd) return false;
      c->first_mcb = static_cast<uint16_t>(n);
      return true;
    }
    if (key == "program_kb") {
      if (!ParseUnsigned(value, 10, 640, &n) || n == 0) return false;
      c->program_kb = n;
      return true;
    }
    if (key == "upper") return ParseUpper(value, &c->upper);
    if (key == "xms") return ParseBool(value, &c->xms_present);
    if (key == "ems") return ParseBool(value, &c->ems_present);
    if (key == "ems_kb") {
      if (!ParseUnsigned(value, 10, 32768, &n)) return false;
      c->ems_kb = n;
      return true;
    }
    if (key == "ems_frame") {
      // A page frame of 64 KB between the end of conventional memory and the BIOS.
      if (!ParseUnsigned(value, 16, 0xE000, &n) || n < 0xA000 || (n & 0x3FF) != 0) return false;
      // The mask test demands a multiple of 0x400 paragraphs, which is 16 KB: D000 and D400 pass,
      // D200 does not. The highest start, E000, lets the 64 KB end just below F000.
      c->ems_frame = static_cast<uint16_t>(n);
      return true;
    }
    if (key == "xms_kb") {
      if (!ParseUnsigned(value, 10, 65535, &n)) return false;
      c->xms_kb = n;
      return true;
    }
    if (key == "upper_owner") {
      std::string l = Lower(value);
      if (l != "dos" && l != "xms") return false;
      c->upper_owned_by_dos = l == "dos";
      return true;
    }
    return false;
  }
  if (section == "dos") {
    if (key == "version") {
      unsigned major = 0, minor = 0;
      // Both numbers are required, so "5" alone is refused. The minor part is read as an integer:
      // 6.2 gives 2, while 6.20 gives 20.
      if (std::sscanf(value.c_str(), "%u.%u", &major, &minor) != 2 || major < 2 || major > 9 ||
          minor > 99) {
        return false;
      }
      c->dos_major = static_cast<uint8_t>(major);
      c->dos_minor = static_cast<uint8_t>(minor);
      return true;
    }
    if (key == "files") {
      // The same range of 8 to 255 that DosFiles clamps to, but here a value outside it is an
      // error.
      if (!ParseUnsigned(value, 10, 255, &n) || n < 8) return false;
      c->files = static_cast<uint16_t>(n);
      return true;
    }
    if (key == "handles") {
      // DosFiles assigns five standard handles at start, so a smaller table could not hold them.
      if (!ParseUnsigned(value, 10, 255, &n) || n < 5) return false;
      c->handles = static_cast<uint16_t>(n);
      return true;
    }
    if (key == "boot_drive") return ParseDriveLetter(value, &c->boot_drive);
    if (key == "current_drive") return ParseDriveLetter(value, &c->current_drive);
    if (key == "windows_nt") return ParseBool(value, &c->windows_nt);
    return false;
  }
  if (section == "drives") {
    char letter = 0;
    // Without a dot, substr takes the whole key: "c" sets the folder, "c.serial" an option of the
    // same drive.
    size_t dot = key.find('.');
    if (!ParseDriveLetter(key.substr(0, dot), &letter)) return false;
    DriveMapping* d = FindDrive(c, letter);
    if (dot == std::string::npos) {
      if (value.empty()) return false;
      if (value.size() == 2 && value[1] == ':') {
        // "B = A:": the second letter of A's physical drive, with A's folder.
        char first = 0;
        if (!ParseDriveLetter(value.substr(0, 1), &first) || first == letter) return false;
        // Only the folder is copied; options such as readonly or serial belong to each letter. No
        // drive is added in this loop, so d stays valid.
        for (const DriveMapping& other : c->drives) {
          if (other.letter != first || other.host_folder.empty()) continue;
          d->host_folder = other.host_folder;
          d->second_letter_of = first;
          return true;
        }
        return false;  // the first letter must come first
      }
      d->host_folder = JoinFolder(base, value);
      return true;
    }
    std::string what = key.substr(dot + 1);
    if (what == "readonly") return ParseBool(value, &d->read_only);
    if (what == "remote") return ParseBool(value, &d->remote);
    if (what == "serial") return ParseUnsigned(value, 16, 0xFFFFFFFF, &d->serial);
    // 0 sets no limit: DosFiles::DiskFree caps the host's free space only when this is not 0.
    if (what == "free_kb") return ParseUnsigned(value, 10, 0xFFFFFFFF, &d->free_kb);
    return false;
  }
  if (section == "clock") {
    if (key == "mode") {
      std::string l = Lower(value);
      if (l != "real" && l != "virtual") return false;
      c->clock_mode = l == "real" ? ClockMode::kReal : ClockMode::kVirtual;
      return true;
    }
    if (key == "start") {
      if (!ParseStart(value, &c->start_date, &c->start_ms_of_day)) return false;
      // Set only once the date and time have passed, so that a given start can be told from the
      // defaults.
      c->start_time_given = true;
      return true;
    }
    if (key == "multitasker") return ParseBool(value, &c->multitasker);
    return false;
  }
  if (section == "screen") {
    if (key == "frontend") {
      std::string l = Lower(value);
      if (l == "auto") {
        c->frontend = Frontend::kAuto;
      } else if (l == "headless") {
        c->frontend = Frontend::kHeadless;
      } else if (l == "terminal") {
        c->frontend = Frontend::kTerminal;
      } else if (l == "window") {
        c->frontend = Frontend::kWindow;
      } else {
        return false;
      }
      return true;
    }
    if (key == "snapshot") {
      // An empty value clears the snapshot path, whereas the png, text and control keys refuse
      // one.
      c->window_snapshot = value.empty() ? std::string() : JoinFolder(base, value);
      return true;
    }
    if (key == "png" || key == "text" || key == "control") {
      if (value.empty()) return false;
      std::string& file =
          key == "png" ? c->screen_png : (key == "text" ? c->screen_text : c->screen_control);
      file = JoinFolder(base, value);
      return true;
    }
    return false;
  }
  if (section == "video") {
    VideoProfile& v = c->video;
    if (key == "memory_kb") {
      if (!ParseUnsigned(value, 10, 16384, &n) || n < 64) return false;
      v.memory_kb = n;
      return true;
    }
    if (key == "vesa") return ParseBool(value, &v.vesa);
    if (key == "granularity_kb") {
      if (!ParseUnsigned(value, 10, 64, &n) || n == 0) return false;
      v.window_granularity_kb = static_cast<uint16_t>(n);
      return true;
    }
    if (key == "windows") {
      std::string l = Lower(value);
      if (l != "a" && l != "b" && l != "ab") return false;
      // Each flag is off only when the other window is named alone, so "ab" turns both on.
      v.window_a = l != "b";
      v.window_b = l != "a";
      return true;
    }
    if (key == "window_function") return ParseBool(value, &v.window_function);
    if (key == "chipset") return VideoChipsetByName(value, &v.chipset);
    return false;
  }
  if (section == "environment") {
    // DOS keeps names in upper case; the value is taken as written.
    std::string name;
    for (char ch : key) name += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (name.find_first_of(" =") != std::string::npos) return false;
    // Entries are appended, so a repeated name adds a second one instead of replacing the first.
    c->environment.push_back(name + "=" + value);
    return true;
  }
  if (section == "network") {
    // The key is offered to each parser in turn. Once one sets its flag, its verdict is final;
    // otherwise the next one tries. Their messages are dropped because ParseMachineConfig reports
    // the line itself.
    std::string ignored;
    bool ipx = false;
    const bool ok = ParseIpxSetting(key, value, &c->ipx, &ignored, &ipx);
    if (ipx) return ok;
    bool netware = false;
    const bool nw_ok = ParseNetWareSetting(key, value, &c->netware, &ignored, &netware);
    if (netware) return nw_ok;
    return ParseNetworkSetting(key, value, &c->network, &ignored);
  }
  if (section == "netbios") {
    std::string ignored;
    return ParseNetBiosSetting(key, value, &c->netbios, &ignored);
  }
  if (section == "serial") {
    // The key was lowered with the rest of the line's name, and the serial parser is given it in
    // upper case.
    std::string upper;
    for (char ch : key) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    std::string ignored;
    return ParseSerialSetting(upper, value, &c->serial, &ignored);
  }
  if (section == "devices") {
    // The mouse keys are tested first, so they cannot serve as device names. Any other key names a
    // device backed by a host path, and a repeated name replaces the earlier path.
    if (key == "mouse") return ParseBool(value, &c->mouse_present);
    if (key == "mouse_buttons") {
      if (!ParseUnsigned(value, 10, 3, &n) || n < 2) return false;
      c->mouse_buttons = static_cast<int>(n);
      return true;
    }
    std::string name;
    for (char ch : key) name += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (value.empty()) return false;
    c->devices[name] = JoinFolder(base, value);
    return true;
  }
  // Settings placed before the first section header also end here, as section is still empty.
  return false;
}

}  // namespace

// Does not reset config: settings the text leaves out keep the values the caller had. *error is
// written only on failure.
bool ParseMachineConfig(const std::string& text, const std::string& base_folder,
                        MachineConfig* config, std::string* error) {
  std::stringstream in(text);
  std::string line, section;
  int number = 0;
  config->base_folder = base_folder;
  while (std::getline(in, line)) {
    ++number;
    // There is no quoting, so a '#' or ';' inside a value cuts it too: "path = C:\;D:\" leaves
    // "C:\".
    size_t comment = line.find_first_of("#;");
    if (comment != std::string::npos) line.erase(comment);
    line = Trim(line);
    if (line.empty()) continue;
    if (line.front() == '[') {
      if (line.back() != ']') {
        *error = "line " + std::to_string(number) + ": bad section header";
        return false;
      }
      // The line has at least two characters here, since a lone "[" fails the test above; size() -
      // 2 cannot wrap.
      section = Lower(Trim(line.substr(1, line.size() - 2)));
      continue;
    }
    size_t eq = line.find('=');
    std::string key = eq == std::string::npos ? "" : Lower(Trim(line.substr(0, eq)));
    // The split is at the first '=', so the value may contain more of them.
    std::string value = eq == std::string::npos ? "" : Trim(line.substr(eq + 1));
    if (key.empty() || !SetKey(config, section, key, value, base_folder)) {
      *error = "line " + std::to_string(number) + ": bad setting \"" + line + "\"";
      return false;
    }
  }
  return true;
}

// A file named by the environment variable must be readable. The default machine.cfg may be
// absent, and the config then keeps its other values and gets a C: drive if it has none.
bool LoadMachineConfig(const std::string& program_folder, MachineConfig* config,
                       std::string* error) {
  std::string path;
  const char* env = std::getenv("FARSCOPE_MACHINE");
  bool named = env != nullptr && *env != '\0';
  if (named) {
    path = env;
  } else {
    path = program_folder + "/machine.cfg";
  }
  config->frontend = Frontend::kAuto;
  std::string base = program_folder;
  size_t slash = path.rfind('/');
  if (slash != std::string::npos) base = path.substr(0, slash);
  // For a file directly under the root the substring is empty, and JoinFolder would then resolve
  // against the current directory; "/" prevents that. A name without a slash keeps the program
  // folder as base.
  if (slash == 0) base.assign(1, '/');
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    if (named) {
      *error = "cannot read machine settings " + path;
      return false;
    }
    config->base_folder = program_folder;
  } else {
    std::stringstream ss;
    ss << f.rdbuf();
    if (!ParseMachineConfig(ss.str(), base, config, error)) {
      *error = path + ": " + *error;
      return false;
    }
  }
  if (config->drives.empty()) config->drives.push_back({'C', program_folder, false, 0});
  // Catches drives that were given only options, such as "d.readonly", and never a folder.
  for (const DriveMapping& d : config->drives) {
    if (d.host_folder.empty()) {
      *error = std::string("drive ") + d.letter + ": has no folder";
      return false;
    }
  }
  return true;
}

std::string ProgramFolder() {
  char buf[4096];
  // readlink does not terminate the string, so the path is built from the returned length. If the
  // link cannot be read, "." is the answer.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

}  // namespace machine
