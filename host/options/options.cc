// The host's option table and its parser.
#include "host/options.h"

#include <cstring>

namespace {

// The rows' fixed parts, in table order.
struct RowSpec {
  // A first character of '/' or '-' makes the row an option; any other makes it positional, and
  // then the name is not matched against words.
  const char* name;
  uint16_t type;
  // For strings, the most characters stored, not counting the NUL. Store does not consult it for
  // the other types.
  uint16_t size;
};

// The order must match the destinations array in HostBuildOptionTable, because the two are joined
// by index alone. Swapping /inimodem and /inimodule here, for example, would send each path to the
// other's field.
const RowSpec kRows[kHostOptionRowCount] = {
    {"/?", kHostOptionFlag, 2},
    {"/v", kHostOptionFlag, 2},
    {"/batch", kHostOptionFlag, 2},
    {"/username", kHostOptionString, kHostUserNameSize},
    {"/domain", kHostOptionString, kHostDomainSize},
    {"/password", kHostOptionString, kHostPasswordSize},
    {"/cmdline", kHostOptionString, kHostCommandLineSize},
    {"/workdir", kHostOptionString, kHostWorkDirectorySize},
    {"/clientname", kHostOptionString, kHostClientNameSize},
    {"/logfile", kHostOptionString, kHostLogFileSize},
    {"/inifarscope", kHostOptionString, kHostIniPathSize},
    {"/inimodem", kHostOptionString, kHostIniPathSize},
    {"/inimodule", kHostOptionString, kHostIniPathSize},
    {"/iniappsrv", kHostOptionString, kHostIniPathSize},
    {"/noumb", kHostOptionFlag, 2},
    {"/a", kHostOptionHexWord, 2},
    {"/c", kHostOptionHexLong, 4},
    {"/e", kHostOptionHexLong, 4},
    {"name", kHostOptionString, kHostEntryNameSize},  // positional: the connection entry
};

bool IsOptionWord(const char* word) {
  return word[0] == '/' || word[0] == '-';
}

// Folds ASCII letters only, so matching does not depend on the locale.
char Fold(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool IsPositional(const HostOptionRow* row) {
  return !IsOptionWord(row->name);
}

// The next positional row from `row` on, or null.
HostOptionRow* NextPositional(HostOptionRow* row) {
  for (; row->name != nullptr; ++row) {
    if (IsPositional(row)) return row;
  }
  return nullptr;
}

// Whether the option word matches the row: the names after the prefixes are equal (without
// regard to case), or the word goes on with ':' right after the name. `rest` gets the text
// behind the name ("" or ":...").
bool Matches(const HostOptionRow* row, const char* word, const char** rest) {
  // Both prefixes are skipped without being compared, so "-V" matches "/v". Names cannot be
  // shortened or extended: "/ini" stops with part of "inimodem" left over, and "/verbose" has 'e'
  // where "/v" needs the end or ':'.
  const char* a = row->name + 1;
  const char* b = word + 1;
  while (*a != '\0' && Fold(*a) == Fold(*b)) {
    ++a;
    ++b;
  }
  if (*a != '\0' || (*b != '\0' && *b != ':')) return false;
  *rest = b;
  return true;
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Expects a character that IsHexDigit has accepted; anything else falls through to the last line
// and gives a meaningless number.
uint32_t HexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint32_t>(c - 'a' + 10);
  return static_cast<uint32_t>(c - 'A' + 10);
}

// An optional "0x" or "0X", then hex digits of either case up to the first other character;
// no digits give 0.
uint32_t ReadHex(const char* text) {
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
  uint32_t value = 0;
  // "1F" gives 1 * 16 + 15 = 31. More than eight significant digits overflow, and only the low 32
  // bits remain.
  for (; IsHexDigit(*text); ++text) value = value * 16 + HexValue(*text);
  return value;
}

void Clear(HostOptionRow* row) {
  switch (row->type) {
    case kHostOptionFlag:
    case kHostOptionHexWord:
      *static_cast<uint16_t*>(row->destination) = 0;
      break;
    case kHostOptionHexLong:
      *static_cast<uint32_t*>(row->destination) = 0;
      break;
    case kHostOptionString:
      static_cast<char*>(row->destination)[0] = '\0';
      break;
    default:
      break;
  }
}

// Stores `value` in the row's destination; false when it cannot be stored.
bool Store(HostOptionRow* row, const char* value) {
  switch (row->type) {
    case kHostOptionFlag:
      *static_cast<uint16_t*>(row->destination) = 1;
      return true;
    case kHostOptionString: {
      char* out = static_cast<char*>(row->destination);
      // A longer value is cut without an error. The NUL can land at index size, so the destination
      // needs size + 1 bytes.
      size_t length = strnlen(value, row->size);
      std::memcpy(out, value, length);
      out[length] = '\0';
      return true;
    }
    case kHostOptionHexWord:
      // A minus sign can get here only through the ':' form, as in "/a:-1", because the parser
      // does not take a following word that begins with '-' as a value. For larger numbers the
      // cast below keeps the low 16 bits: "12345" is stored as 0x2345.
      if (value[0] == '-') return false;
      *static_cast<uint16_t*>(row->destination) = static_cast<uint16_t>(ReadHex(value));
      return true;
    case kHostOptionHexLong:
      if (value[0] == '-') return false;
      *static_cast<uint32_t*>(row->destination) = ReadHex(value);
      return true;
    default:
      return false;
  }
}

}  // namespace

// The special log_append value tells "not given" from a given 0. HostParseOptions clears that
// field to 0 unless the mode has kHostParseKeep, so the mark survives only a parse with that bit.
void HostOptionsInit(HostOptions* options) {
  std::memset(options, 0, sizeof *options);
  options->log_append = kHostLogAppendNotGiven;
}

// The rows point into *o, which must stay in place as long as the table is used. The table needs
// kHostOptionRowCount + 1 entries, the last being the null name that ends every walk. No row
// starts out as required; a caller that wants this sets kHostOptionRequired before parsing.
void HostBuildOptionTable(HostOptions* o, HostOptionRow* table) {
  void* const destinations[kHostOptionRowCount] = {
      &o->help,         &o->verbose,         &o->batch,          &o->user_name,   &o->domain,
      &o->password,     &o->initial_program, &o->work_directory, &o->client_name, &o->log_file,
      &o->farscope_ini, &o->modem_ini,       &o->module_ini,     &o->appsrv_ini,  &o->no_umb,
      &o->log_append,   &o->class_mask,      &o->event_mask,     &o->entry_name,
  };
  for (int i = 0; i < kHostOptionRowCount; ++i) {
    table[i] = HostOptionRow{kRows[i].name, 0, 0, kRows[i].type, kRows[i].size, destinations[i]};
  }
  table[kHostOptionRowCount] = HostOptionRow{nullptr, 0, 0, 0, 0, nullptr};
}

const HostOptionRow* HostFindOptionRow(const HostOptionRow* table, const char* word) {
  if (word == nullptr || !IsOptionWord(word)) return nullptr;
  const char* rest = nullptr;
  for (const HostOptionRow* row = table; row->name != nullptr; ++row) {
    // Positional rows must be skipped because Matches ignores the first character: "/ame" would
    // otherwise match "name".
    if (!IsPositional(row) && Matches(row, word, &rest)) return row;
  }
  return nullptr;
}

// Reads from words[0], so the program name must be left out, and no word may be null. Errors are
// collected as bits in the result. With a count of 0 it returns before touching the table or the
// options.
uint16_t HostParseOptions(uint16_t count, char* const* words, HostOptionRow* table, uint16_t mode) {
  if (count == 0) return kHostOptNoWords;
  for (HostOptionRow* row = table; row->name != nullptr; ++row) {
    if ((mode & kHostParseKeep) == 0) Clear(row);
    // Only the seen mark is dropped, so a required mark set by the caller lasts through repeated
    // parses.
    row->flags = static_cast<uint8_t>(row->flags & ~kHostOptionSeen);
  }
  HostOptionRow* positional = NextPositional(table);
  uint16_t result = 0;
  for (uint16_t i = 0; i < count; ++i) {
    const char* word = words[i];
    bool stored = false;
    if (!IsOptionWord(word)) {
      if (positional == nullptr) {
        result |= kHostOptExtraWord;
      } else {
        if (Store(positional, word)) {
          positional->flags |= kHostOptionSeen;
          stored = true;
        } else {
          result |= kHostOptBad;
        }
        // Moves on even when the store failed, so each positional row gets at most one word.
        positional = NextPositional(positional + 1);
      }
    } else {
      HostOptionRow* row = nullptr;
      const char* rest = nullptr;
      for (HostOptionRow* r = table; r->name != nullptr; ++r) {
        if (!IsPositional(r) && Matches(r, word, &rest)) {
          row = r;
          break;
        }
      }
      if (row == nullptr) {
        // A skipped unknown option does not take its value along: in "/foo bar", the word "bar" is
        // then handled as a positional word.
        if ((mode & kHostParseSkipUnknown) == 0) result |= kHostOptBad;
      } else {
        // A repeated option is reported, but its new value is still stored over the earlier one.
        if ((row->flags & kHostOptionSeen) != 0) result |= kHostOptTwice;
        row->flags |= kHostOptionSeen;
        if (row->type == kHostOptionFlag) {
          // Text after a flag's ':' is ignored, so "/v:0" also sets the flag to 1.
          stored = Store(row, "");
        } else {
          const char* value = nullptr;
          // After ':' any text counts as the value, even an empty one or one beginning with '-'. A
          // separate word is taken only if it does not look like an option, and ++i keeps it from
          // being parsed again.
          if (*rest == ':') {
            value = rest + 1;
          } else if (i + 1 < count && !IsOptionWord(words[i + 1])) {
            value = words[++i];
          }
          if (value == nullptr) {
            if (row->type == kHostOptionString) {
              // A string option without a value empties its field, even under kHostParseKeep, but
              // does not count as stored for kHostParseFirstValue.
              Clear(row);
            } else {
              result |= kHostOptBad;
            }
          } else if (Store(row, value)) {
            stored = true;
          } else {
            result |= kHostOptBad;
          }
        }
      }
    }
    // Checked after the word is handled, so its value may already be stored when an error ends the
    // parse. This return and the next one skip the check for required rows.
    if (result != 0 && (mode & kHostParseGoOn) == 0) return result;
    if (stored && (mode & kHostParseFirstValue) != 0) return result;
  }
  for (const HostOptionRow* row = table; row->name != nullptr; ++row) {
    if ((row->flags & kHostOptionRequired) != 0 && (row->flags & kHostOptionSeen) == 0) {
      result |= kHostOptMissing;
    }
  }
  return result;
}

namespace {

// Replaces the password at `value` (inside words[index]) by the placeholder and moves the words
// after it that lie back to back with it up behind the placeholder; the bytes freed at the end of
// those words become NULs.
void PutPlaceholder(char* value, int index, int count, char** words) {
  // The words must be writable.
  const size_t length = std::strlen(value);
  constexpr size_t kPlaceholder = sizeof(kHostPasswordPlaceholder) - 1;
  if (length < kPlaceholder) return;  // nothing to hide (an empty value)
  int last = index;
  char* end = value + length + 1;
  // Follows the words for as long as each begins right after the NUL of the one before. The first
  // that lies elsewhere ends the run, and it and those after it keep their place.
  while (last + 1 < count && words[last + 1] == end) {
    ++last;
    end += std::strlen(end) + 1;
  }
  // For "/password:abcdef" followed directly by "/v" and a placeholder of p characters, shift is 6
  // - p, and "/v" with its pointer moves back by that much.
  const size_t shift = length - kPlaceholder;
  std::memcpy(value, kHostPasswordPlaceholder, kPlaceholder);
  // The ranges can overlap, hence memmove. The tail is cleared only afterwards, because until then
  // it still holds text to be moved.
  std::memmove(value + kPlaceholder, value + length, static_cast<size_t>(end - (value + length)));
  std::memset(end - shift, 0, shift);
  for (int j = index + 1; j <= last; ++j) words[j] -= shift;
}

}  // namespace

// Takes the full argument list and starts at index 1, past the program name. Parse the options
// first, since the password is gone from the words afterwards, and drop older pointers to later
// words, which may have moved.
int HostWipePasswordWords(int count, char** words) {
  // Left unset on purpose of lookup alone: its contents are not read, and only the address of its
  // password field serves to recognise the row.
  HostOptions scratch;
  HostOptionRow table[kHostOptionTableSize];
  HostBuildOptionTable(&scratch, table);
  int cleared = 0;
  for (int i = 1; i < count; ++i) {
    char* word = words[i];
    if (word == nullptr) continue;
    const HostOptionRow* row = HostFindOptionRow(table, word);
    if (row == nullptr) continue;
    // Another option's value never begins with '/' or '-', so every option word is looked at;
    // a stand-alone option takes the next word as its value when the parser would.
    char* value = nullptr;
    // The matched name holds no ':', so the first one found is the separator even if the password
    // contains more.
    const char* colon = std::strchr(word, ':');
    if (row->type != kHostOptionFlag && colon != nullptr) {
      value = word + (colon - word) + 1;
    } else if (row->type != kHostOptionFlag && i + 1 < count && words[i + 1] != nullptr &&
               !IsOptionWord(words[i + 1])) {
      // Values of other options are stepped over here too, which keeps this walk in line with the
      // parser.
      value = words[++i];
    }
    if (value == nullptr || row->destination != scratch.password) continue;
    PutPlaceholder(value, i, count, words);
    ++cleared;
  }
  return cleared;
}
