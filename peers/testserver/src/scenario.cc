// The scenario parser: one line at a time, tokens, then one handler per keyword.
#include "testserver/scenario.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "pd/ciphercodec.h"
#include "testserver/keymap.h"
#include "testserver/pnencoder.h"
#include "wd/wdproto.h"

namespace {

// A piece of the current line. Its text has no terminator, so the length must go with every use.
// The bytes of a string last only until the next line is split, so whatever a step needs later is
// copied into the scenario's data pool or into the step itself.
struct Token {
  bool quoted;
  const char* text;  // bare: into the line; quoted: into the line's decoded bytes
  uint32_t length;
};

// Also the size of the per-token arrays in Parser. Items, boxes, clips, glyphs and chunks each
// take one token, so the limit that Tokenize enforces keeps their unchecked increments in range.
inline constexpr uint32_t kMaxTokens = 512;

struct Line {
  uint32_t number;
  uint32_t count;
  Token tokens[kMaxTokens];
  // Filled without a bounds check: each decoded byte uses up at least one character of the line
  // (an escape uses two or four), and TsScenarioParse refuses lines longer than kTsMaxLineLength
  // before they are split.
  char decoded[kTsMaxLineLength];  // bytes of the quoted tokens, escapes resolved
  uint32_t decoded_length;
};

// State of one TsScenarioParse call. The line part is replaced with every line, while the flags,
// the settings seen and the order writer carry over and give the language its order: settings
// first, then steps, display orders in one unbroken batch up to their pn-send, and no step after
// one that ends the session. The arrays at the end are work space for a single pn- line, and the
// orders built from them are encoded before the next line is read.
struct Parser {
  TsScenario* out;
  TsParseError* error;
  Line line;
  bool steps_started;
  bool ended;  // a step that ends the session was read
  // Settings given so far (each only once).
  uint32_t settings_seen;
  // Display orders written into the data pool and not yet sent (`pn-send`): from `pn_start` to
  // the pool's end, the first of them on line `pn_line`.
  PnWriter pn;
  // While set, ParseLine takes only further pn- lines. Another step could append its own data to
  // the pool and would break the run of order bytes that begins at pn_start.
  bool pn_pending;
  uint32_t pn_start;
  uint32_t pn_line;
  // A line's rectangle-list items or boxes (one per token at most).
  PnRectItem pn_items[kMaxTokens];
  PnBoxItem pn_boxes[kMaxTokens];
  // A glyph run's clip rectangles and items, and its glyphs' bits.
  PnClipItem pn_clips[kMaxTokens];
  PnGlyphPut pn_glyphs[kMaxTokens];
  // The entries of pn_glyphs point into this array, so it is refilled from the start only when the
  // next pn-text line begins, after the encoder has used the old run.
  uint8_t pn_bits[kTsMaxData];
  uint32_t pn_bits_length;
  // A bitmap order's chunks, their bytes as sent, the bytes one chunk is made from, and the
  // colour maps.
  PnBitmapChunk pn_chunks[kMaxTokens];
  // Chunks lie here one after another and pn_chunks points at them, so the bytes have to stay in
  // place until the order is encoded.
  uint8_t pn_chunk_data[kTsMaxData];
  // Holds the raw bytes of an rle chunk or the codes of a packed one, one per byte. Each such
  // chunk reuses it, since only the coded result is kept.
  uint8_t pn_scratch[64 * 1024];
  uint8_t pn_map16[16];
  uint8_t pn_map[256];
};

// Stores the message with the current line's number and returns false, so a parser can end with
// return Fail(...). A later call replaces the message, which lets a caller put a description of
// the whole argument over the detail a helper reported. A message too long for the field is cut by
// vsnprintf.
bool Fail(Parser* p, const char* format, ...) {
  p->error->line = p->line.number;
  va_list args;
  va_start(args, format);
  vsnprintf(p->error->message, sizeof p->error->message, format, args);
  va_end(args);
  return false;
}

// Strings never match, so quoted text that spells a keyword stays data. The lengths are compared
// because the token has no terminator and because clear must not match the beginning of clear-eol.
bool TokenIs(const Token& t, const char* word) {
  return !t.quoted && strlen(word) == t.length && strncmp(t.text, word, t.length) == 0;
}

// Folds the ASCII letters of both sides, so the result does not depend on the locale. Like TokenIs
// it refuses strings.
bool TokenIsNoCase(const Token& t, const char* word) {
  if (t.quoted || strlen(word) != t.length) return false;
  for (uint32_t i = 0; i < t.length; ++i) {
    char a = t.text[i], b = word[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// Gives 0 to 15, or -1 for any other character. Callers test the sign before they combine digits,
// so the result must stay a signed int.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits the line into tokens. A '#' that begins a token starts a comment.
bool Tokenize(Parser* p, const char* text, uint32_t length) {
  Line& l = p->line;
  // Resetting both counters gives up the previous line's tokens and strings; pointers to them must
  // not be used from here on.
  l.count = 0;
  l.decoded_length = 0;
  uint32_t at = 0;
  while (at < length) {
    char c = text[at];
    if (c == ' ' || c == '\t') {
      ++at;
      continue;
    }
    // Reached only between tokens, so ab#c stays one word and a # inside a string is data.
    if (c == '#') break;
    if (l.count == kMaxTokens) return Fail(p, "too many tokens (at most %u)", kMaxTokens);
    Token& t = l.tokens[l.count++];
    if (c == '"') {
      t.quoted = true;
      // The string starts where the previous one ended. Strings lie back to back in decoded with
      // nothing between them, and only their lengths tell them apart.
      t.text = l.decoded + l.decoded_length;
      t.length = 0;
      ++at;
      bool closed = false;
      while (at < length) {
        char d = text[at++];
        if (d == '"') {
          closed = true;
          break;
        }
        if (d == '\\') {
          // A backslash as the last character of the line leaves closed false and is reported as
          // an unterminated string.
          if (at >= length) break;
          char e = text[at++];
          switch (e) {
            case '\\':
              d = '\\';
              break;
            case '"':
              d = '"';
              break;
            case 'n':
              d = '\n';
              break;
            case 'r':
              d = '\r';
              break;
            case 't':
              d = '\t';
              break;
            case '0':
              d = '\0';
              break;
            case 'x': {
              // Each digit has its own bounds check, so an escape cut off by the end of the line
              // fails instead of reading on. The digits 41 give 4 * 16 + 1 = 65, the letter A.
              int hi = at < length ? HexValue(text[at]) : -1;
              int lo = at + 1 < length ? HexValue(text[at + 1]) : -1;
              if (hi < 0 || lo < 0) return Fail(p, "\\x needs two hex digits");
              d = static_cast<char>(hi * 16 + lo);
              at += 2;
              break;
            }
            default:
              return Fail(p, "unknown escape \\%c", e);
          }
        }
        l.decoded[l.decoded_length++] = d;
        ++t.length;
      }
      if (!closed) return Fail(p, "unterminated string");
      // Without this test a string and a word written together would quietly become two tokens.
      if (at < length && text[at] != ' ' && text[at] != '\t') {
        return Fail(p, "a string must be followed by a space");
      }
      continue;
    }
    t.quoted = false;
    t.text = text + at;
    t.length = 0;
    while (at < length && text[at] != ' ' && text[at] != '\t') {
      // A quote can only open a token, so a string glued to the end of a word is an error and not
      // a second token.
      if (text[at] == '"') return Fail(p, "a quote inside a word");
      ++at;
      ++t.length;
    }
  }
  return true;
}

// A number: decimal digits, or 0x and hex digits; within [min, max].
bool Number(Parser* p, uint32_t index, const char* what, uint32_t min, uint32_t max,
            uint32_t* value) {
  if (index >= p->line.count) return Fail(p, "missing %s", what);
  const Token& t = p->line.tokens[index];
  if (t.quoted || t.length == 0) return Fail(p, "%s must be a number", what);
  // Wider than the result on purpose: v is at most max before each step, so v * 16 + 15 cannot
  // wrap even when max is 0xFFFFFFFF, and the range test sees the true value.
  uint64_t v = 0;
  uint32_t i = 0;
  uint32_t base = 10;
  // The prefix needs at least one digit after it. 0x alone has length 2, is read as decimal and
  // fails on the x, while 0x1F is read as 1 * 16 + 15 = 31.
  if (t.length > 2 && t.text[0] == '0' && (t.text[1] == 'x' || t.text[1] == 'X')) {
    base = 16;
    i = 2;
  }
  for (; i < t.length; ++i) {
    int digit = base == 16 ? HexValue(t.text[i])
                           : (t.text[i] >= '0' && t.text[i] <= '9' ? t.text[i] - '0' : -1);
    if (digit < 0) return Fail(p, "%s must be a number", what);
    v = v * base + static_cast<uint32_t>(digit);
    if (v > max) return Fail(p, "%s out of range (%u to %u)", what, min, max);
  }
  if (v < min) return Fail(p, "%s out of range (%u to %u)", what, min, max);
  *value = static_cast<uint32_t>(v);
  return true;
}

// An attribute: one or two hex digits (07, 1F), or 0x and up to two hex digits.
bool Attribute(Parser* p, uint32_t index, uint32_t* value) {
  if (index >= p->line.count) return Fail(p, "missing attribute");
  const Token& t = p->line.tokens[index];
  uint32_t i = 0;
  // The prefix is skipped only when something follows it: 0x1F leaves the two digits 1F, which
  // give 31, while 07 keeps both its characters. 0x alone is taken as two digits and fails on the
  // x.
  if (!t.quoted && t.length > 2 && t.text[0] == '0' && (t.text[1] == 'x' || t.text[1] == 'X'))
    i = 2;
  if (t.quoted || t.length - i == 0 || t.length - i > 2) {
    return Fail(p, "attribute must be one or two hex digits");
  }
  uint32_t v = 0;
  for (; i < t.length; ++i) {
    int digit = HexValue(t.text[i]);
    if (digit < 0) return Fail(p, "attribute must be one or two hex digits");
    v = v * 16 + static_cast<uint32_t>(digit);
  }
  *value = v;
  return true;
}

// A character: a one-character string or a number 0..255.
bool Character(Parser* p, uint32_t index, uint32_t* value) {
  if (index >= p->line.count) return Fail(p, "missing character");
  const Token& t = p->line.tokens[index];
  if (t.quoted) {
    // A quoted digit is the character and a bare one is its code: "7" gives 55, while 7 gives 7.
    // An empty string is refused here too.
    if (t.length != 1) return Fail(p, "character must be one character");
    *value = static_cast<uint8_t>(t.text[0]);
    return true;
  }
  return Number(p, index, "character", 0, 255, value);
}

// A key: a name (Enter, Escape, Tab, Space, Backspace), a one-character string or a make code.
bool Key(Parser* p, uint32_t index, uint32_t* value) {
  if (index >= p->line.count) return Fail(p, "missing key");
  const Token& t = p->line.tokens[index];
  struct Name {
    const char* name;
    uint8_t code;
  };
  static const Name kNames[] = {{"enter", kTsScanEnter}, {"escape", kTsScanEscape},
                                {"esc", kTsScanEscape},  {"tab", kTsScanTab},
                                {"space", kTsScanSpace}, {"backspace", kTsScanBackspace}};
  // Names are tried first and in any letter case. Only bare words can match, so a quoted name goes
  // on to the one-character rule below and fails there.
  for (const Name& n : kNames) {
    if (TokenIsNoCase(t, n.name)) {
      *value = n.code;
      return true;
    }
  }
  if (t.quoted) {
    // 0 means that there is no key, both as the answer of TsKeyCodeOf and for a string that is not
    // exactly one character long. That is why a code given as a number starts at 1.
    uint8_t code = t.length == 1 ? TsKeyCodeOf(t.text[0]) : 0;
    if (code == 0) return Fail(p, "no key types that character");
    *value = code;
    return true;
  }
  // A bare digit is a make code and not a character: 2 is code 2, while "2" is whatever code
  // TsKeyCodeOf gives for that character.
  if (t.length > 0 && ((t.text[0] >= '0' && t.text[0] <= '9'))) {
    return Number(p, index, "key code", 1, 0x7F, value);
  }
  return Fail(p, "unknown key '%.*s'", static_cast<int>(t.length), t.text);
}

bool OnOff(Parser* p, uint32_t index, bool* value) {
  if (index >= p->line.count) return Fail(p, "missing on or off");
  const Token& t = p->line.tokens[index];
  if (TokenIs(t, "on")) {
    *value = true;
  } else if (TokenIs(t, "off")) {
    *value = false;
  } else {
    return Fail(p, "expected on or off");
  }
  return true;
}

// The count includes the keyword. Only the upper bound is tested here; an argument that is missing
// is reported by the function that tries to read it.
bool NoMore(Parser* p, uint32_t count) {
  if (p->line.count > count) return Fail(p, "too many arguments");
  return true;
}

// The data items from token `index` to the end of the line, into the pool: strings give their
// bytes, bare tokens are hex bytes (an even number of digits). At least `min` bytes and at most
// `max`.
bool Data(Parser* p, uint32_t index, uint32_t min, uint32_t max, uint32_t* offset,
          uint32_t* length) {
  // The offset is taken before anything is appended, so all items of the line form one run in the
  // pool. For example 48 "i" gives the two bytes 48 and 69 at that offset.
  TsScenario* s = p->out;
  *offset = s->data_length;
  uint32_t total = 0;
  for (uint32_t i = index; i < p->line.count; ++i) {
    const Token& t = p->line.tokens[i];
    // Half the number of digits, which is exact once the even-length test below has passed.
    uint32_t n = t.quoted ? t.length : t.length / 2;
    if (!t.quoted) {
      // Hex data takes no 0x prefix, because the x fails the digit test. 0A1F is two bytes, 0A and
      // 1F. All digits are checked before the first one is converted.
      if (t.length == 0 || t.length % 2 != 0) return Fail(p, "hex data needs pairs of digits");
      for (uint32_t k = 0; k < t.length; ++k) {
        if (HexValue(t.text[k]) < 0) {
          return Fail(p, "bad hex data '%.*s'", static_cast<int>(t.length), t.text);
        }
      }
    }
    // The limit of this argument and the limit of the pool are both tested before the copy. Items
    // appended before a failure stay in the pool, but the parse stops at the first error, so no
    // later line builds on them.
    if (total + n > max) return Fail(p, "data too long (at most %u bytes)", max);
    if (s->data_length + n > kTsMaxData) return Fail(p, "scenario data too large");
    uint8_t* dst = s->data + s->data_length;
    if (t.quoted) {
      memcpy(dst, t.text, n);
    } else {
      for (uint32_t k = 0; k < n; ++k) {
        dst[k] = static_cast<uint8_t>(HexValue(t.text[2 * k]) * 16 + HexValue(t.text[2 * k + 1]));
      }
    }
    s->data_length += n;
    total += n;
  }
  // Also reached when the line has no items at all, so a min of 0 makes the data optional.
  if (total < min)
    return Fail(p, min == 1 ? "missing data" : "data too short (at least %u bytes)", min);
  *length = total;
  return true;
}

// One row of the field table, which ParseExpect, TsFieldName and TsFieldIsText all read. The text
// flag says that an expect line has a string after the field's name; module and channel take a
// number after that string as well.
struct FieldName {
  uint8_t field;
  const char* name;
  bool text;
};

const FieldName kFields[] = {
    {kTsFieldModules, "modules", false},
    {kTsFieldModule, "module", true},
    {kTsFieldChannel, "channel", true},
    {kTsFieldCompressServer, "compress.server", false},
    {kTsFieldCompressClient, "compress.client", false},
    {kTsFieldCompressPackets, "compress.packets", false},
    {kTsFieldKeys, "keys", false},
    {kTsFieldMouse, "mouse", false},
    {kTsFieldLockState, "lock-state", false},
    {kTsFieldCipherKey, "cipher.key", false},
    {kTsFieldCipherOff, "cipher.off", false},
    {kTsFieldCipherPermanent, "cipher.permanent", false},
    {kTsFieldClientLength, "client.length", false},
    {kTsFieldClientVersionLow, "client.version-low", false},
    {kTsFieldClientVersionHigh, "client.version-high", false},
    {kTsFieldClientFlags, "client.flags", false},
    {kTsFieldClientLayout, "client.layout", false},
    {kTsFieldClientScrambled, "client.scrambled", false},
    {kTsFieldClientDomain, "client.domain", true},
    {kTsFieldClientUser, "client.user", true},
    {kTsFieldClientPassword, "client.password", true},
    {kTsFieldClientDirectory, "client.directory", true},
    {kTsFieldClientWorkDirectory, "client.work-directory", true},
    {kTsFieldClientProgram, "client.program", true},
    {kTsFieldClientName, "client.name", true},
    {kTsFieldClientLpt1, "client.lpt1", false},
    {kTsFieldClientPort1, "client.port1", false},
    {kTsFieldClientLpt2, "client.lpt2", false},
    {kTsFieldClientPort2, "client.port2", false},
    {kTsFieldClientLpt3, "client.lpt3", false},
    {kTsFieldClientPort3, "client.port3", false},
    {kTsFieldClientBuild, "client.build", false},
    {kTsFieldClientKeyboardTypeLow, "client.keyboard-type-low", false},
    {kTsFieldClientKeyboardType, "client.keyboard-type", false},
    {kTsFieldClientKeyboardTypeThird, "client.keyboard-type-third", false},
    {kTsFieldClientFunctionKeys, "client.function-keys", false},
    {kTsFieldWdVersionLow, "wd.version-low", false},
    {kTsFieldWdVersionHigh, "wd.version-high", false},
    {kTsFieldWdFlags, "wd.flags", false},
    {kTsFieldWdVideoModes, "wd.video-modes", false},
    {kTsFieldWdChannels, "wd.channels", false},
    {kTsFieldWdBufferLength, "wd.buffer-length", false},
    {kTsFieldWdOutBufsHost, "wd.out-bufs-host", false},
    {kTsFieldWdOutBufs, "wd.out-bufs", false},
    {kTsFieldWdClientType, "wd.client-type", false},
    {kTsFieldWdClientToServerPower, "wd.client-to-server-power", false},
    {kTsFieldWdServerToClientPower, "wd.server-to-client-power", false},
    {kTsFieldWdWindow, "wd.window", false},
    {kTsFieldWdVolumeSerial, "wd.volume-serial", false},
    {kTsFieldDisplayWidth, "display.width", false},
    {kTsFieldDisplayHeight, "display.height", false},
    {kTsFieldDisplayModes, "display.modes", false},
};

// ---------------------------------------------------------------------------------------------
// Settings.

enum : uint32_t {
  // One bit for each setting that may be given once. pd-record has no bit, since a scenario may
  // hold several of them.
  kSetProtocol = 1u << 0,
  kSetWdVersion = 1u << 1,
  kSetHostName = 1u << 2,
  kSetFeature = 1u << 3,
  kSetReducer = 1u << 4,
  kSetAutoStop = 1u << 5,
  kSetTimeout = 1u << 6,
  kSetRepaint = 1u << 7,
};

// Returns 1 when the line was a setting (parsed), 0 when it is no setting, -1 on error.
int Setting(Parser* p) {
  const Token& k = p->line.tokens[0];
  TsSettings& s = p->out->settings;
  struct Simple {
    const char* word;
    uint32_t bit;
  };
  static const Simple kSimple[] = {{"protocol", kSetProtocol},  {"wd-version", kSetWdVersion},
                                   {"host-name", kSetHostName}, {"feature", kSetFeature},
                                   {"reducer", kSetReducer},    {"auto-stop", kSetAutoStop},
                                   {"timeout", kSetTimeout},    {"repaint", kSetRepaint}};
  uint32_t bit = 0;
  for (const Simple& simple : kSimple) {
    if (TokenIs(k, simple.word)) bit = simple.bit;
  }
  // pd-record leaves bit at 0, so it passes the test for repeated settings, adds nothing to
  // settings_seen and reaches the default case of the switch.
  bool pd = TokenIs(k, "pd-record");
  if (bit == 0 && !pd) return 0;
  // Apart from the order it imposes, this keeps the data of a pd-record out of the pool while
  // display orders wait there, because the first pn- line sets steps_started as well.
  if (p->steps_started) {
    Fail(p, "settings must come before the first step");
    return -1;
  }
  if (bit != 0 && (p->settings_seen & bit) != 0) {
    Fail(p, "'%.*s' is set twice", static_cast<int>(k.length), k.text);
    return -1;
  }
  p->settings_seen |= bit;
  uint32_t v = 0;
  bool ok = true;
  switch (bit) {
    case kSetProtocol:
      ok = Number(p, 1, "protocol version", 0, 255, &v) && NoMore(p, 2);
      s.protocol_version = static_cast<uint8_t>(v);
      break;
    case kSetWdVersion:
      ok = Number(p, 1, "version", 0, 255, &v) && NoMore(p, 2);
      s.wd_version = static_cast<uint8_t>(v);
      break;
    case kSetHostName: {
      if (p->line.count < 2 || !p->line.tokens[1].quoted) {
        ok = Fail(p, "host-name needs a string");
        break;
      }
      const Token& t = p->line.tokens[1];
      // The name is kept as a C string, so a NUL inside it would cut it short. The length limit
      // means the terminator is written at index kTsMaxHostName at the latest.
      if (t.length == 0 || t.length > kTsMaxHostName || memchr(t.text, 0, t.length) != nullptr) {
        ok = Fail(p, "host name must be 1 to %u characters without NUL", kTsMaxHostName);
        break;
      }
      memcpy(s.host_name, t.text, t.length);
      s.host_name[t.length] = '\0';
      s.has_host_name = true;
      ok = NoMore(p, 2);
      break;
    }
    case kSetFeature:
      ok = OnOff(p, 1, &s.feature) && NoMore(p, 2);
      break;
    case kSetReducer:
      ok = OnOff(p, 1, &s.reducer) && NoMore(p, 2);
      break;
    case kSetAutoStop:
      ok = OnOff(p, 1, &s.auto_stop) && NoMore(p, 2);
      break;
    case kSetRepaint:
      ok = OnOff(p, 1, &s.repaint) && NoMore(p, 2);
      break;
    case kSetTimeout:
      // 86400000 milliseconds are 24 hours. The lower limit of 1 means that a timeout of 0 cannot
      // be written.
      ok = Number(p, 1, "timeout", 1, 86400000, &s.timeout_ms) && NoMore(p, 2);
      break;
    default: {  // pd-record TYPE DATA...
      if (s.pd_count == kTsMaxPdRecords) {
        ok = Fail(p, "too many pd-record lines (at most %u)", kTsMaxPdRecords);
        break;
      }
      // The next free record is filled in place and counted only after its type and its data have
      // both been read. Its data may be empty.
      TsPdRecord& r = s.pd[s.pd_count];
      ok = Number(p, 1, "PD type", 0, 255, &v) &&
           Data(p, 2, 0, kTsMaxPdRecordData, &r.data, &r.data_length);
      r.pd_type = static_cast<uint8_t>(v);
      if (ok) ++s.pd_count;
      break;
    }
  }
  return ok ? 1 : -1;
}

// ---------------------------------------------------------------------------------------------
// Steps.

bool IsSendStep(uint8_t kind) {
  // Relies on the order of the step kinds: whatever lies between these two counts as a sending
  // step and may be flooded. A new kind has to be placed inside or outside the range accordingly.
  return kind >= kTsStepClearScreen && kind <= kTsStepRaw;
}

// The position in kDirections is added to the first command of each scroll group, so the list must
// keep the order of the WDCMD codes. For example left is position 2 and gives WDCMD_SCROLL_UP + 2
// in the plain form.
bool ScrollDirection(Parser* p, uint32_t index, uint8_t* offset) {
  static const char* const kDirections[] = {"up", "down", "left", "right"};
  if (index >= p->line.count) return Fail(p, "missing scroll direction");
  for (uint8_t i = 0; i < 4; ++i) {
    if (TokenIs(p->line.tokens[index], kDirections[i])) {
      *offset = i;
      return true;
    }
  }
  return Fail(p, "scroll direction must be up, down, left or right");
}

// What a keyword parser sees: the line, where its step begins and the step it fills. Argument i
// is token k + i (the keyword is argument 0).
struct StepLine {
  Parser* p;
  uint32_t k;
  uint32_t n;  // tokens of this step, keyword included
  TsStep* step;

  const Token& Arg(uint32_t i) const { return p->line.tokens[k + i]; }
  bool Number(uint32_t i, const char* what, uint32_t min, uint32_t max, uint32_t* v) const {
    // The leading :: is needed. Inside the struct the plain name finds the member of the same name
    // and hides the parser function.
    return ::Number(p, k + i, what, min, max, v);
  }
  bool Attribute(uint32_t i, uint32_t* v) const { return ::Attribute(p, k + i, v); }
  bool Character(uint32_t i, uint32_t* v) const { return ::Character(p, k + i, v); }
  bool Key(uint32_t i, uint32_t* v) const { return ::Key(p, k + i, v); }
  bool OnOff(uint32_t i, bool* v) const { return ::OnOff(p, k + i, v); }
  bool Data(uint32_t i, uint32_t min, uint32_t max) const {
    // The result goes straight into the step, which has room for one run of data; a second call
    // for the same step would overwrite the first offset and length.
    return ::Data(p, k + i, min, max, &step->data, &step->data_length);
  }
  // The limit counts from the step's own keyword. In a flood k is 2, so NoMore(2) allows four
  // tokens on the whole line.
  bool NoMore(uint32_t count) const { return ::NoMore(p, k + count); }
  bool Row(uint32_t i, uint32_t* v) const { return Number(i, "row", 0, 255, v); }
  bool Column(uint32_t i, uint32_t* v) const { return Number(i, "column", 0, 255, v); }
};

// Without an argument the stage stays kTsStageConfirmed. The words detect and modules each choose
// another stage, and anything else is an error.
bool ParseHandshake(const StepLine& s) {
  s.step->a = kTsStageConfirmed;
  if (s.n >= 2) {
    if (TokenIs(s.Arg(1), "detect")) {
      s.step->a = kTsStageClientDetected;
    } else if (TokenIs(s.Arg(1), "modules")) {
      s.step->a = kTsStageModulesDone;
    } else {
      return Fail(s.p, "handshake stage must be detect or modules");
    }
  }
  return s.NoMore(2);
}

// The number of tokens picks the form: scroll up has 2, scroll up 3 has 3, and everything longer
// is the rectangle form with its eight arguments, the direction included. A line of 4 to 8 tokens
// therefore fails at the first rectangle argument it lacks. The table row for scroll gives kind 0,
// so each branch must set both the kind and the code.
bool ParseScroll(const StepLine& s) {
  TsStep* step = s.step;
  uint8_t direction = 0;
  if (!ScrollDirection(s.p, s.k + 1, &direction)) return false;
  if (s.n == 2) {
    step->kind = kTsStepScroll;
    step->code = static_cast<uint8_t>(WDCMD_SCROLL_UP + direction);
    return true;
  }
  if (s.n == 3) {
    step->kind = kTsStepScrollCount;
    step->code = static_cast<uint8_t>(WDCMD_SCROLL_UP_COUNT + direction);
    return s.Number(2, "count", 0, 255, &step->a);
  }
  step->kind = kTsStepScrollRect;
  step->code = static_cast<uint8_t>(WDCMD_SCROLL_UP_RECT + direction);
  return s.Number(2, "top", 0, 255, &step->a) && s.Number(3, "left", 0, 255, &step->b) &&
         s.Number(4, "bottom", 0, 255, &step->c) && s.Number(5, "right", 0, 255, &step->d) &&
         s.Character(6, &step->e) && s.Attribute(7, &step->f) &&
         s.Number(8, "count", 0, 255, &step->g) && s.NoMore(9);
}

// show and hide are names for 1 and 0, and a number can give any other byte. With no argument the
// call to Number fails and reports the missing state.
bool ParsePointer(const StepLine& s) {
  if (s.n >= 2 && TokenIs(s.Arg(1), "show")) {
    s.step->a = 1;
  } else if (s.n >= 2 && TokenIs(s.Arg(1), "hide")) {
    s.step->a = 0;
  } else if (!s.Number(1, "pointer state (show, hide or a byte)", 0, 255, &s.step->a)) {
    return false;
  }
  return s.NoMore(2);
}

bool ParseNamedData(const StepLine& s) {
  // The number of tokens is tested first, because Arg does not check its index. The length limit
  // means the terminator is written at index kWdNamedDataNameSize at the latest.
  if (s.n < 2 || !s.Arg(1).quoted || s.Arg(1).length == 0 ||
      s.Arg(1).length > kWdNamedDataNameSize ||
      memchr(s.Arg(1).text, 0, s.Arg(1).length) != nullptr) {
    return Fail(s.p, "named-data needs a name of 1 to 8 characters in quotes");
  }
  memcpy(s.step->name, s.Arg(1).text, s.Arg(1).length);
  s.step->name[s.Arg(1).length] = '\0';
  // The size of the name is taken off the limit, so that name and data together stay within 65535
  // bytes.
  return s.Data(2, 0, 65535 - kWdNamedDataNameSize);
}

// `display-mode [WIDTH HEIGHT]`. The display driver built reports 256 colours, so the orders
// that follow are encoded in their 256-colour forms (the step fails at run time when the
// driver's record says otherwise).
// display-mode and display-mode16: the colour index the driver's current mode must have, which
// the pn- lines after it are written for (1: 256 colours, 0: 16 colours).
bool ParseDisplayMode(const StepLine& s, uint8_t colour_index) {
  // Width and height can only be left out together; a and b then keep the values of a fresh
  // TsStep.
  if (s.n > 1 && !(s.Number(1, "width", 1, 0xFFFF, &s.step->a) &&
                   s.Number(2, "height", 1, 0xFFFF, &s.step->b) && s.NoMore(3))) {
    return false;
  }
  s.step->c = colour_index;
  // The writer keeps this choice for every later pn- line until another display-mode line changes
  // it. Since no step may stand between waiting orders and their pn-send, all orders of one batch
  // are written for the same colours.
  s.p->pn.colour_index = colour_index;
  s.p->pn.sixteen_colours = colour_index == 0;
  return true;
}

bool ParseWait(const StepLine& s) {
  TsStep* step = s.step;
  if (s.n < 2) return Fail(s.p, "wait needs what to wait for");
  const Token& w = s.Arg(1);
  // A leading digit makes the argument a time: wait 500 becomes kTsStepWaitTime with a = 500. The
  // upper limit is one day, and 0 is allowed.
  if (!w.quoted && w.length > 0 && w.text[0] >= '0' && w.text[0] <= '9') {
    step->kind = kTsStepWaitTime;
    return s.Number(1, "milliseconds", 0, 86400000, &step->a) && s.NoMore(2);
  }
  if (TokenIs(w, "key")) {
    step->kind = kTsStepWaitKey;
    // Set first, so that wait key alone accepts any key. A third token replaces it with one key.
    step->a = kTsAnyKey;
    if (s.n >= 3 && !s.Key(2, &step->a)) return false;
    return s.NoMore(3);
  }
  if (TokenIs(w, "vc")) {
    step->kind = kTsStepWaitVc;
    return s.Number(2, "channel", 0, 31, &step->a) && s.NoMore(3);
  }
  struct Simple {
    const char* word;
    uint8_t kind;
  };
  static const Simple kSimple[] = {{"mouse", kTsStepWaitMouse},
                                   {"stop", kTsStepWaitStop},
                                   {"resume", kTsStepWaitResume},
                                   {"flag", kTsStepWaitFlag},
                                   {"terminate", kTsStepWaitTerminate}};
  for (const Simple& simple : kSimple) {
    if (TokenIs(w, simple.word)) {
      step->kind = simple.kind;
      return s.NoMore(2);
    }
  }
  return Fail(s.p, "unknown wait '%.*s'", static_cast<int>(w.length), w.text);
}

// open is a step kind of its own, while off and permanent share kTsStepCipherCheck and differ only
// in the type stored in a. The table gives this keyword kind 0, so both branches have to set it.
bool ParseCipher(const StepLine& s) {
  if (s.n < 2) return Fail(s.p, "cipher needs 'open', 'off' or 'permanent'");
  const Token& w = s.Arg(1);
  if (TokenIs(w, "open")) {
    s.step->kind = kTsStepCipherOpen;
  } else if (TokenIs(w, "off") || TokenIs(w, "permanent")) {
    s.step->kind = kTsStepCipherCheck;
    s.step->a = TokenIs(w, "off") ? kCipherTypeOffCheck : kCipherTypePermanentCheck;
  } else {
    return Fail(s.p, "unknown cipher step '%.*s'", static_cast<int>(w.length), w.text);
  }
  return s.NoMore(2);
}

bool ParseEcho(const StepLine& s) {
  // The word until and a key are both required, so there is no form of echo without a key that
  // ends it.
  if (s.n < 3 || !TokenIs(s.Arg(1), "until")) return Fail(s.p, "echo needs 'until KEY'");
  return s.Key(2, &s.step->a) && s.NoMore(3);
}

// Reads the field's name and then what that field calls for: a string, a number, or both. expect
// module "NAME" 3 fills data with the string and b with 3 and uses four tokens; expect keys 5 only
// fills b and uses three. The variable next walks along the arguments, so the final NoMore fits
// every form.
bool ParseExpect(const StepLine& s) {
  Parser* p = s.p;
  TsStep* step = s.step;
  if (s.n < 2) return Fail(p, "expect needs a field");
  const Token& f = s.Arg(1);
  const FieldName* field = nullptr;
  for (const FieldName& candidate : kFields) {
    if (TokenIs(f, candidate.name)) field = &candidate;
  }
  if (field == nullptr) return Fail(p, "unknown field '%.*s'", static_cast<int>(f.length), f.text);
  step->a = field->field;
  uint32_t next = 2;
  if (field->text) {
    // The count has to be tested before Arg, which indexes the tokens without a check of its own.
    if (s.n <= next || !s.Arg(next).quoted) return Fail(p, "%s needs a string", field->name);
    const Token& text = s.Arg(next);
    if (text.length > kTsMaxExpectText || memchr(text.text, 0, text.length) != nullptr) {
      return Fail(p, "expected text too long or holds a NUL");
    }
    // The string is copied into the pool because the line's decoded bytes are overwritten by the
    // next line. It is stored without a terminator, so data_length is needed to read it back.
    if (p->out->data_length + text.length > kTsMaxData) return Fail(p, "scenario data too large");
    step->data = p->out->data_length;
    step->data_length = text.length;
    memcpy(p->out->data + p->out->data_length, text.text, text.length);
    p->out->data_length += text.length;
    ++next;
  }
  // These two fields have a string already, so next is 3 here and the number is the fourth token.
  // For a field without a string, in the branch below, next is still 2.
  if (field->field == kTsFieldModule || field->field == kTsFieldChannel) {
    if (!s.Number(next, field->field == kTsFieldModule ? "module class" : "channel number", 0,
                  65535, &step->b)) {
      return false;
    }
    ++next;
  } else if (!field->text) {
    if (!s.Number(next, "value", 0, 0xFFFFFFFFu, &step->b)) return false;
    ++next;
  }
  return s.NoMore(next);
}

// Each fault starts from defaults so that its arguments can be left out: split sets a to 1,
// oversize adds 1 byte, and unknown uses code kWdCommandCount with a count of 1. Every branch sets
// the kind, because the table gives 0 for this keyword.
bool ParseFault(const StepLine& s) {
  TsStep* step = s.step;
  if (s.n < 2) return Fail(s.p, "fault needs a kind");
  const Token& f = s.Arg(1);
  if (TokenIs(f, "split")) {
    step->kind = kTsStepSplit;
    step->a = 1;
    if (s.n >= 3) {
      bool on = true;
      if (!s.OnOff(2, &on)) return false;
      step->a = on ? 1 : 0;
    }
    return s.NoMore(3);
  }
  if (TokenIs(f, "oversize")) {
    step->kind = kTsStepOversize;
    step->a = 1;
    if (s.n >= 3 && !s.Number(2, "extra bytes", 1, 65535, &step->a)) return false;
    return s.NoMore(3);
  }
  if (TokenIs(f, "unknown")) {
    step->kind = kTsStepUnknown;
    step->a = kWdCommandCount;
    step->b = 1;
    // The lower limit is the same as the default, so a code below kWdCommandCount cannot be given.
    // The count can only follow a code, because arguments are told apart by position.
    if (s.n >= 3 && !s.Number(2, "code", kWdCommandCount, 255, &step->a)) return false;
    if (s.n >= 4 && !s.Number(3, "count", 1, 65535, &step->b)) return false;
    return s.NoMore(4);
  }
  return Fail(s.p, "unknown fault '%.*s'", static_cast<int>(f.length), f.text);
}

// One row per keyword: the step kind it gives (0 where the parser chooses it from the arguments)
// and the parser of its arguments.
struct StepKeyword {
  const char* word;
  uint8_t kind;
  // A plain function pointer. The lambdas in the table convert to it only as long as they capture
  // nothing, so whatever they need has to come through the StepLine.
  bool (*parse)(const StepLine& s);
};

// Whole words are compared, so clear and clear-eol may stand in any order. Argument numbers count
// from the keyword, which is 0. The number given to NoMore is therefore one more than the index of
// the last argument, and it has to change together with the arguments of its row.
const StepKeyword kStepKeywords[] = {
    {"handshake", kTsStepHandshake, ParseHandshake},
    {"clear", kTsStepClearScreen,
     [](const StepLine& s) { return s.Attribute(1, &s.step->a) && s.NoMore(2); }},
    {"clear-eol", kTsStepClearLineEnd,
     [](const StepLine& s) {
       return s.Row(1, &s.step->a) && s.Column(2, &s.step->b) && s.Attribute(3, &s.step->c) &&
              s.NoMore(4);
     }},
    {"text", kTsStepText,
     [](const StepLine& s) {
       return s.Row(1, &s.step->a) && s.Column(2, &s.step->b) && s.Attribute(3, &s.step->c) &&
              s.Data(4, 0, 65535 - 3);
     }},
    {"print", kTsStepPrint, [](const StepLine& s) { return s.Data(1, 1, 65535); }},
    {"cursor", kTsStepCursor,
     [](const StepLine& s) {
       return s.Row(1, &s.step->a) && s.Column(2, &s.step->b) && s.NoMore(3);
     }},
    {"cursor-row", kTsStepCursorRow,
     [](const StepLine& s) { return s.Row(1, &s.step->a) && s.NoMore(2); }},
    {"cursor-column", kTsStepCursorColumn,
     [](const StepLine& s) { return s.Column(1, &s.step->a) && s.NoMore(2); }},
    {"cursor-size", kTsStepCursorSize,
     [](const StepLine& s) { return s.Number(1, "percent", 0, 255, &s.step->a) && s.NoMore(2); }},
    {"attribute", kTsStepAttribute,
     [](const StepLine& s) { return s.Attribute(1, &s.step->a) && s.NoMore(2); }},
    {"repeat", kTsStepRepeat,
     [](const StepLine& s) {
       TsStep* step = s.step;
       return s.Number(1, "count", 0, 65535, &step->a) && s.Row(2, &step->b) &&
              s.Column(3, &step->c) && s.Character(4, &step->d) && s.Attribute(5, &step->e) &&
              s.NoMore(6);
     }},
    {"scroll-screen", kTsStepScrollScreen,
     [](const StepLine& s) { return s.Attribute(1, &s.step->a) && s.NoMore(2); }},
    {"scroll", 0, ParseScroll},
    {"video-mode", kTsStepVideoMode,
     [](const StepLine& s) {
       return s.Number(1, "mode index", 0, 255, &s.step->a) && s.NoMore(2);
     }},
    {"graphics-mode", kTsStepGraphicsMode, [](const StepLine& s) { return s.Data(1, 0, 255); }},
    {"text-mode", kTsStepTextMode, [](const StepLine& s) { return s.Data(1, 0, 255); }},
    {"beep", kTsStepBeep,
     [](const StepLine& s) {
       return s.Number(1, "frequency", 0, 65535, &s.step->a) &&
              s.Number(2, "duration", 0, 65535, &s.step->b) && s.NoMore(3);
     }},
    {"pointer-position", kTsStepPointerPosition,
     [](const StepLine& s) {
       return s.Number(1, "x", 0, 65535, &s.step->a) && s.Number(2, "y", 0, 65535, &s.step->b) &&
              s.NoMore(3);
     }},
    {"pointer", kTsStepPointerVisible, ParsePointer},
    {"vc-write", kTsStepVcWrite,
     [](const StepLine& s) {
       return s.Number(1, "channel", 0, 255, &s.step->a) && s.Data(2, 1, 65534);
     }},
    {"vc-random", kTsStepVcRandom,
     [](const StepLine& s) {
       TsStep* step = s.step;
       // Set before the arguments are read, because the largest write is optional and Number
       // replaces it only when it is given.
       step->d = kTsRandomWriteDefault;
       return s.Number(1, "channel", 0, 255, &step->a) &&
              s.Number(2, "byte count", 1, kTsMaxRandomBytes, &step->b) &&
              s.Number(3, "seed", 0, 0xFFFFFFFFu, &step->c) &&
              (s.n <= 4 || s.Number(4, "largest write", 1, 65534, &step->d)) && s.NoMore(5);
     }},
    {"vc-control", kTsStepVcControl,
     [](const StepLine& s) {
       return s.Number(1, "channel", 0, 255, &s.step->a) &&
              s.Number(2, "value", 0, 255, &s.step->b) && s.NoMore(3);
     }},
    {"vc-credit", kTsStepVcCredit,
     [](const StepLine& s) {
       return s.Number(1, "channel", 0, 255, &s.step->a) &&
              s.Number(2, "count", 0, 65535, &s.step->b) && s.NoMore(3);
     }},
    {"named-data", kTsStepNamedData, ParseNamedData},
    {"output-stopped", kTsStepOutputStopped, [](const StepLine& s) { return s.NoMore(1); }},
    {"answer-mode", kTsStepAnswerMode, [](const StepLine& s) { return s.NoMore(1); }},
    {"display-mode", kTsStepDisplayMode, [](const StepLine& s) { return ParseDisplayMode(s, 1); }},
    {"display-mode16", kTsStepDisplayMode,
     [](const StepLine& s) { return ParseDisplayMode(s, 0); }},
    {"raw", kTsStepRaw, [](const StepLine& s) { return s.Data(1, 1, 65535); }},
    {"terminate", kTsStepTerminate, [](const StepLine& s) { return s.NoMore(1); }},
    {"cipher", 0, ParseCipher},
    {"wait", 0, ParseWait},
    {"echo", kTsStepEcho, ParseEcho},
    {"expect", kTsStepExpect, ParseExpect},
    {"fault", 0, ParseFault},
    {"silence", kTsStepSilence, [](const StepLine& s) { return s.NoMore(1); }},
    {"reset", kTsStepReset, [](const StepLine& s) { return s.NoMore(1); }},
    {"close", kTsStepClose, [](const StepLine& s) { return s.NoMore(1); }},
};

// Parses the step whose keyword is token `k` (the flood's inner step starts at k = 2).
bool Step(Parser* p, uint32_t k, TsStep* step) {
  const Token& t = p->line.tokens[k];
  for (const StepKeyword& keyword : kStepKeywords) {
    if (TokenIs(t, keyword.word)) {
      // Has to happen before the parser runs, because scroll, cipher, wait and fault replace the 0
      // from their row with the kind their arguments select.
      step->kind = keyword.kind;
      return keyword.parse(StepLine{p, k, p->line.count - k, step});
    }
  }
  return Fail(p, "unknown keyword '%.*s'", static_cast<int>(t.length), t.text);
}

// ---------------------------------------------------------------------------------------------
// Display orders: `pn-*` lines write orders with the one order encoder into the data pool, and
// `pn-send` turns what they wrote into channel writes on the display channel.

inline constexpr uint32_t kDisplayChannel = 9;
inline constexpr uint32_t kPnDefaultPacket = 1024;

// The ':'-separated parts of a bare token.
struct Parts {
  // Also limits the dash lengths of a pn-lines style: 7:PHASE takes two of the ten parts, which
  // leaves eight lengths, or seven when the style ends with gap.
  static constexpr uint32_t kMost = 10;
  uint32_t count;
  const char* text[kMost];
  uint32_t length[kMost];
  // An index past the last part compares as false, so callers may test a part before they have
  // checked how many there are.
  bool Is(uint32_t i, const char* word) const {
    return i < count && strlen(word) == length[i] && strncmp(text[i], word, length[i]) == 0;
  }
};

bool Split(Parser* p, uint32_t index, Parts* parts) {
  if (index >= p->line.count) return Fail(p, "missing argument %u", index);
  const Token& t = p->line.tokens[index];
  if (t.quoted) return Fail(p, "argument %u must not be a string", index);
  parts->count = 0;
  uint32_t start = 0;
  // Runs one step past the last character, so that the final part is closed in the same way as the
  // others. Empty parts are kept: a::b gives three parts, the middle one of length 0, which
  // PartNumber later reports as missing. A bare token is never empty, so there is at least one
  // part on success.
  for (uint32_t i = 0; i <= t.length; ++i) {
    if (i < t.length && t.text[i] != ':') continue;
    if (parts->count == Parts::kMost) return Fail(p, "too many parts in argument %u", index);
    parts->text[parts->count] = t.text + start;
    parts->length[parts->count] = i - start;
    ++parts->count;
    start = i + 1;
  }
  return true;
}

// A part as a number: decimal with an optional '-', or 0x and hex digits; within [min, max].
bool PartNumber(Parser* p, const Parts& parts, uint32_t i, const char* what, int32_t min,
                int32_t max, int32_t* value) {
  // A part that is absent and one that is empty fail alike. Callers can therefore read parts first
  // and check the exact count afterwards.
  if (i >= parts.count || parts.length[i] == 0) return Fail(p, "missing %s", what);
  const char* text = parts.text[i];
  uint32_t n = parts.length[i];
  // The sign is taken off before the prefix is looked for, so -0x10 is read as hex 10 and gives
  // -16. A lone minus has no digits left and is refused below.
  bool negative = text[0] == '-';
  uint32_t at = negative ? 1 : 0;
  int64_t v = 0;
  uint32_t base = 10;
  if (n - at > 2 && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X')) {
    base = 16;
    at += 2;
  }
  if (at == n) return Fail(p, "%s must be a number", what);
  for (; at < n; ++at) {
    const int digit = base == 16 ? HexValue(text[at])
                                 : (text[at] >= '0' && text[at] <= '9' ? text[at] - '0' : -1);
    if (digit < 0) return Fail(p, "%s must be a number", what);
    v = v * base + digit;
    // The size is capped after each digit, before the sign is applied, so the 64-bit product
    // cannot overflow however many digits follow. The caller's own range is tested once the sign
    // is back.
    if (v > 0x7FFFFFFF) return Fail(p, "%s out of range (%d to %d)", what, min, max);
  }
  if (negative) v = -v;
  if (v < min || v > max) return Fail(p, "%s out of range (%d to %d)", what, min, max);
  *value = static_cast<int32_t>(v);
  return true;
}

// A part that is given exactly when the form needs it (`-` when it does not).
bool PartIf(Parser* p, const Parts& parts, uint32_t i, bool needed, const char* what, int32_t max,
            uint8_t* value) {
  // When the part is not needed the value is left untouched, so what the caller put there before
  // stands. When it is needed, max must not exceed 255, because the result is narrowed to one
  // byte.
  if (!needed) {
    if (!parts.Is(i, "-")) return Fail(p, "%s must be '-' for these flags", what);
    return true;
  }
  int32_t v = 0;
  if (!PartNumber(p, parts, i, what, 0, max, &v)) return false;
  *value = static_cast<uint8_t>(v);
  return true;
}

// A brush definition from parts `at` on: FLAGS ONE ZERO ORIGIN PATTERN.
bool PnDefinition(Parser* p, const Parts& parts, uint32_t at, PnBrushDefinition* d) {
  // Parts are counted from the place the definition starts: define passes 3 and so needs 8 parts
  // in all, transient passes 1 and needs 6. After this test the fixed indexes below are in range.
  if (parts.count != at + 5) return Fail(p, "a brush definition has FLAGS:ONE:ZERO:ORIGIN:PATTERN");
  int32_t flags;
  if (!PartNumber(p, parts, at, "brush flags", 0, 255, &flags)) return false;
  d->flags = static_cast<uint8_t>(flags);
  // A colour pattern takes no separate colours, whatever the colour flag says. For the other
  // patterns that flag decides, and the origin depends on a flag of its own. The text has to agree
  // with the flags byte, so a value given for a field that the flags leave out is refused.
  const bool colour = (d->flags & kPnBrushColourMask) == kPnBrushColourPattern;
  const bool two = !colour && (d->flags & kPnBrushFlagColours) != 0;
  if (!PartIf(p, parts, at + 1, two, "colour of 1 bits", 255, &d->colour_one) ||
      !PartIf(p, parts, at + 2, two, "colour of 0 bits", 255, &d->colour_zero) ||
      !PartIf(p, parts, at + 3, (d->flags & kPnBrushFlagOrigin) != 0, "origin", 255, &d->origin)) {
    return false;
  }
  const uint32_t i = at + 4;
  // A definition without a pattern keeps pattern_bytes as it is in the caller's fresh brush.
  if (parts.Is(i, "-")) return true;
  if (parts.length[i] % 2 != 0 || parts.length[i] / 2 > kPnColourPatternBytes) {
    return Fail(p, "a pattern is pairs of hex digits (at most %u bytes)", kPnColourPatternBytes);
  }
  d->pattern_bytes = static_cast<uint8_t>(parts.length[i] / 2);
  for (uint32_t k = 0; k < d->pattern_bytes; ++k) {
    const int hi = HexValue(parts.text[i][2 * k]);
    const int lo = HexValue(parts.text[i][2 * k + 1]);
    if (hi < 0 || lo < 0) return Fail(p, "bad hex in the pattern");
    d->pattern[k] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return true;
}

// A brush argument: `-` (none: the operation does not use the pattern), keep, solid:C, slot:N,
// define:N:HANDLE:FLAGS:ONE:ZERO:ORIGIN:PATTERN, transient:FLAGS:ONE:ZERO:ORIGIN:PATTERN.
bool PnBrushArgument(Parser* p, uint32_t index, bool uses_pattern, PnBrush* brush) {
  Parts parts;
  if (!Split(p, index, &parts)) return false;
  *brush = PnBrush{};
  // The dash is required rather than ignored, so a scenario line cannot name a brush that its
  // raster operation would not use.
  if (!uses_pattern) {
    if (!parts.Is(0, "-")) return Fail(p, "the operation takes no brush: write '-'");
    return true;
  }
  int32_t v = 0;
  if (parts.Is(0, "keep") && parts.count == 1) {
    brush->kind = PnBrushKind::kKeep;
  } else if (parts.Is(0, "solid") && parts.count == 2) {
    brush->kind = PnBrushKind::kSolid;
    if (!PartNumber(p, parts, 1, "colour", 0, 255, &v)) return false;
    brush->colour = static_cast<uint8_t>(v);
  } else if (parts.Is(0, "slot") && parts.count == 2) {
    brush->kind = PnBrushKind::kSelect;
    if (!PartNumber(p, parts, 1, "slot", 0, kPnBrushSlots - 1, &v)) return false;
    brush->slot = static_cast<uint8_t>(v);
  } else if (parts.Is(0, "define")) {
    brush->kind = PnBrushKind::kDefine;
    int32_t handle = 0;
    if (!PartNumber(p, parts, 1, "slot", 0, kPnBrushSlots - 1, &v) ||
        !PartNumber(p, parts, 2, "handle", 0, 0xFFF, &handle) ||
        !PnDefinition(p, parts, 3, &brush->definition)) {
      return false;
    }
    brush->slot = static_cast<uint8_t>(v);
    brush->definition.handle = static_cast<uint16_t>(handle);
  } else if (parts.Is(0, "transient")) {
    brush->kind = PnBrushKind::kTransient;
    // This form names no slot on the line, so it gets the fixed one.
    brush->slot = kPnBrushTransientSlot;
    if (!PnDefinition(p, parts, 1, &brush->definition)) return false;
  } else {
    return Fail(p, "a brush is -, keep, solid:C, slot:N, define:... or transient:...");
  }
  return true;
}

// An operation argument: 0..255, or `copy` where `copy_allowed` (the screen copy's form without
// an operation byte).
bool PnRopArgument(Parser* p, uint32_t index, bool copy_allowed, bool* copy, uint8_t* rop) {
  *copy = false;
  // The word is known only where the caller permits it. The operation still receives the
  // source-copy code, so the caller has to look at copy, and not only at the operation, when it
  // decides whether a brush is allowed.
  if (copy_allowed && index < p->line.count && TokenIs(p->line.tokens[index], "copy")) {
    *copy = true;
    *rop = kPnRopSourceCopy;
    return true;
  }
  uint32_t v = 0;
  if (!Number(p, index, "raster operation", 0, 255, &v)) return false;
  *rop = static_cast<uint8_t>(v);
  return true;
}

// A place: X:Y:W:H with the smallest size type that carries the size, X:Y:W:H:TYPE, or X:Y:last
// (type 0).
bool PnPlaceArgument(Parser* p, uint32_t index, PnPlace* place) {
  Parts parts;
  if (!Split(p, index, &parts)) return false;
  int32_t x = 0, y = 0, w = 0, h = 0, type = -1;
  if (!PartNumber(p, parts, 0, "x", 0, 0x7FF, &x) || !PartNumber(p, parts, 1, "y", 0, 0x3FF, &y)) {
    return false;
  }
  // This form carries no size, so width, height and type are all 0. An explicit type starts at 1,
  // which keeps the two apart.
  if (parts.count == 3 && parts.Is(2, "last")) {
    *place = {static_cast<uint16_t>(x), static_cast<uint16_t>(y), 0, 0, 0};
    return true;
  }
  if (parts.count != 4 && parts.count != 5) return Fail(p, "a place is X:Y:W:H[:TYPE] or X:Y:last");
  if (!PartNumber(p, parts, 2, "width", 1, 4096, &w) ||
      !PartNumber(p, parts, 3, "height", 1, 4096, &h) ||
      (parts.count == 5 && !PartNumber(p, parts, 4, "size type", 1, 7, &type))) {
    return false;
  }
  uint8_t bytes[3];
  // A trial encoding picks the type. The bytes it produces are thrown away, and the real ones are
  // written later from the finished place. A type given on the line skips this loop, and the size
  // is not compared with it at this point.
  if (type < 0) {
    // The types in the order of their byte counts: 1 to 4 take one byte, 5 and 6 two, 7 three.
    for (uint8_t t = 1; t <= 7; ++t) {
      if (PnEncodeSize(t, static_cast<uint16_t>(w), static_cast<uint16_t>(h), bytes)) {
        type = t;
        break;
      }
    }
  }
  *place = {static_cast<uint16_t>(x), static_cast<uint16_t>(y), static_cast<uint16_t>(w),
            static_cast<uint16_t>(h), static_cast<uint8_t>(type)};
  return true;
}

// Rectangle-list items from argument `index` to the end of the line: 0:L:T:W:H, 1:DL:DR,
// 2:H:DL:DR, 3:H:DL:DR, 4:H:DL:DR, 5:GAP:W, 6:GAP:W.
bool PnItems(Parser* p, uint32_t index, PnRectItem* items, uint32_t* count) {
  // The count of numbers after the type, indexed by type, so an item has one part more than this.
  // For example 3:10:1:2 has four parts and gives a = 10, b = 1 and c = 2, while d stays 0.
  static constexpr uint32_t kFields[7] = {4, 2, 3, 3, 3, 2, 2};
  *count = 0;
  if (index >= p->line.count) return Fail(p, "a rectangle list needs at least one item");
  for (uint32_t i = index; i < p->line.count; ++i) {
    Parts parts;
    if (!Split(p, i, &parts)) return false;
    int32_t type;
    if (!PartNumber(p, parts, 0, "item type", 0, 6, &type)) return false;
    if (parts.count != kFields[type] + 1) {
      return Fail(p, "an item of type %d has %u fields", type, kFields[type]);
    }
    // Needs no bounds check: each token gives one item, and the array from the parser has
    // kMaxTokens entries.
    PnRectItem& item = items[(*count)++];
    item = PnRectItem{static_cast<uint8_t>(type), 0, 0, 0, 0};
    int32_t* fields[4] = {&item.a, &item.b, &item.c, &item.d};
    for (uint32_t f = 0; f < kFields[type]; ++f) {
      // A coarse limit that only keeps the numbers manageable. Whether a value fits the form of
      // its item is decided when the order is encoded, and PnLine reports a refusal.
      if (!PartNumber(p, parts, f + 1, "item field", -65536, 65536, fields[f])) return false;
    }
  }
  return true;
}

// Boxes from argument `index` to the end of the line: L:T, L:T:W, L:T:W:H, L:T:W:H:long.
bool PnBoxes(Parser* p, uint32_t index, PnBoxItem* boxes, uint32_t* count) {
  *count = 0;
  if (index >= p->line.count) return Fail(p, "fills need at least one box");
  for (uint32_t i = index; i < p->line.count; ++i) {
    Parts parts;
    if (!Split(p, i, &parts)) return false;
    int32_t v[4] = {};
    const bool long_form = parts.count == 5 && parts.Is(4, "long");
    // The word long is not a number and is left out of the count. 10:20:30 has 3 numbers, so its
    // form is 3 - 2 = 1 and the height stays 0. 10:20:30:40 gives form 2, and the same box with
    // :long gives form 3.
    const uint32_t numbers = long_form ? 4 : parts.count;
    // Also stops a fifth part that is not long, before the loop below could write past v.
    if (parts.count < 2 || numbers > 4) return Fail(p, "a box is L:T[:W[:H[:long]]]");
    static const char* const kNames[4] = {"left", "top", "width", "height"};
    for (uint32_t f = 0; f < numbers; ++f) {
      if (!PartNumber(p, parts, f, kNames[f], 0, 4096, &v[f])) return false;
    }
    boxes[(*count)++] = {static_cast<uint16_t>(v[0]), static_cast<uint16_t>(v[1]),
                         static_cast<uint8_t>(long_form ? 3 : numbers - 2),
                         static_cast<uint16_t>(v[2]), static_cast<uint16_t>(v[3])};
  }
  return true;
}

// ---- Glyph runs.

// A number in `length` characters at `text` (a piece of a part), within [min, max].
bool PieceNumber(Parser* p, const char* text, uint32_t length, const char* what, int32_t min,
                 int32_t max, int32_t* value) {
  // Wraps the characters as a single part, so that a number between commas follows the same rules
  // for sign, hex prefix and range as one between colons.
  Parts piece{};
  piece.count = 1;
  piece.text[0] = text;
  piece.length[0] = length;
  return PartNumber(p, piece, 0, what, min, max, value);
}

// Part `i` cut at ',' into at most `most` pieces.
bool Pieces(Parser* p, const Parts& parts, uint32_t i, Parts* pieces, uint32_t most) {
  if (i >= parts.count) return Fail(p, "missing part %u", i);
  // The comma is the second separator because the colon has already split the token. The caller's
  // limit must not exceed Parts::kMost, since that is the size of the arrays filled here.
  pieces->count = 0;
  uint32_t start = 0;
  for (uint32_t k = 0; k <= parts.length[i]; ++k) {
    if (k < parts.length[i] && parts.text[i][k] != ',') continue;
    if (pieces->count == most) return Fail(p, "too many ','-separated values");
    pieces->text[pieces->count] = parts.text[i] + start;
    pieces->length[pieces->count] = k - start;
    ++pieces->count;
    start = k + 1;
  }
  return true;
}

// A glyph's place: `-`, rN (a step after the last glyph), sN (position mode 2's shift from the
// line start) or X,Y (absolute).
bool GlyphPlacePart(Parser* p, const Parts& parts, uint32_t i, PnGlyphPut* g) {
  if (parts.Is(i, "-")) {
    g->place = PnGlyphPlace::kNone;
    return true;
  }
  if (i >= parts.count || parts.length[i] == 0) return Fail(p, "missing the glyph's place");
  const char first = parts.text[i][0];
  if (first == 'r' || first == 's') {
    g->place = first == 'r' ? PnGlyphPlace::kStep : PnGlyphPlace::kShift;
    // The letter is cut off and the rest is read as a signed number: r-3 is a step of -3 and s5 a
    // shift of 5. Both are stored in step, and place tells which one is meant.
    return PieceNumber(p, parts.text[i] + 1, parts.length[i] - 1, "step", -128, 127, &g->step);
  }
  Parts xy;
  int32_t x = 0, y = 0;
  // The message here replaces the one Pieces may have set, so the user sees the forms of a place
  // and not a complaint about commas.
  if (!Pieces(p, parts, i, &xy, 2) || xy.count != 2) {
    return Fail(p, "a place is -, rSTEP, sSHIFT or X,Y");
  }
  if (!PartNumber(p, xy, 0, "x", 0, 0xFFF, &x) || !PartNumber(p, xy, 1, "y", 0, 0x7FF, &y)) {
    return false;
  }
  g->place = PnGlyphPlace::kAbsolute;
  g->x = static_cast<uint16_t>(x);
  g->y = static_cast<uint16_t>(y);
  return true;
}

// Item flags: `-`, or letters l (last), f (from storage), s (store), a (new advance).
bool GlyphOptions(Parser* p, const Parts& parts, uint32_t i, PnGlyphItem* item) {
  if (parts.Is(i, "-")) return true;
  if (i >= parts.count || parts.length[i] == 0) return Fail(p, "missing the item's flags");
  // Flags are only ever switched on, so the order of the letters and repeated letters make no
  // difference. This has to run before GlyphData, which depends on the from-storage and
  // new-advance flags.
  for (uint32_t k = 0; k < parts.length[i]; ++k) {
    switch (parts.text[i][k]) {
      case 'l':
        item->last = true;
        break;
      case 'f':
        item->from_storage = true;
        break;
      case 's':
        item->store = true;
        break;
      case 'a':
        item->new_advance = true;
        break;
      default:
        return Fail(p, "item flags are letters of 'lfsa', or '-'");
    }
  }
  return true;
}

// Bits: pairs of hex digits, the whole repeated N times with a final *N; `-` for none.
bool GlyphBits(Parser* p, const Parts& parts, uint32_t i, uint32_t* length) {
  *length = 0;
  if (parts.Is(i, "-")) return true;
  if (i >= parts.count) return Fail(p, "missing the glyph's bits");
  const char* text = parts.text[i];
  uint32_t digits = parts.length[i];
  int32_t repeat = 1;
  for (uint32_t k = 0; k < parts.length[i]; ++k) {
    if (text[k] != '*') continue;
    // Everything after the first * is the repeat count, so a second * fails as a digit. For
    // example FF00*3 leaves 4 digits and a repeat of 3, which makes 2 * 3 = 6 bytes.
    if (!PieceNumber(p, text + k + 1, parts.length[i] - k - 1, "repeat", 1, 0xFFFFF, &repeat)) {
      return false;
    }
    digits = k;
    break;
  }
  if (digits == 0 || digits % 2 != 0) return Fail(p, "bits are pairs of hex digits");
  // Computed in 64 bits, because a long line of digits times a repeat of up to 0xFFFFF could pass
  // 32 bits and then slip through the size test.
  const uint64_t total = uint64_t{digits / 2} * static_cast<uint32_t>(repeat);
  if (total > kTsMaxData - p->pn_bits_length) return Fail(p, "the glyphs' bits are too large");
  // The bytes are written behind those already in use but not yet claimed. GlyphData moves
  // pn_bits_length on once it has found that the size is right.
  uint8_t* out = p->pn_bits + p->pn_bits_length;
  for (uint32_t k = 0; k < digits / 2; ++k) {
    const int hi = HexValue(text[2 * k]), lo = HexValue(text[2 * k + 1]);
    if (hi < 0 || lo < 0) return Fail(p, "bad hex in the bits");
    out[k] = static_cast<uint8_t>(hi * 16 + lo);
  }
  // The digits were decoded once above; the remaining repeats are copies of that first stretch.
  for (int32_t r = 1; r < repeat; ++r) memcpy(out + r * (digits / 2), out, digits / 2);
  *length = static_cast<uint32_t>(total);
  return true;
}

// A glyph's data: from storage `-` or the new advance, else W,H,XOFF,YOFF,ADV[,wide] and its
// bits.
bool GlyphData(Parser* p, const Parts& parts, uint32_t i, bool from_storage, PnGlyphPut* g) {
  // Storage supplies the shape and the bits, so both parts must be dashes. The one exception is
  // the new-advance flag, which asks for a single number in the place of the shape.
  if (from_storage) {
    if (!g->item.new_advance) {
      if (!parts.Is(i, "-") || !parts.Is(i + 1, "-")) {
        return Fail(p, "a glyph from storage has '-:-' (or its new advance)");
      }
      return true;
    }
    int32_t advance = 0;
    if (!PartNumber(p, parts, i, "advance", 0, 0x7FF, &advance) || !parts.Is(i + 1, "-")) {
      return Fail(p, "a glyph from storage with a new advance has ADVANCE:-");
    }
    g->advance = static_cast<uint16_t>(advance);
    return true;
  }
  Parts v;
  if (!Pieces(p, parts, i, &v, 6) || v.count < 5 || (v.count == 6 && !v.Is(5, "wide"))) {
    return Fail(p, "a glyph's shape is W,H,XOFF,YOFF,ADVANCE[,wide]");
  }
  int32_t n[5] = {};
  static const char* const kNames[5] = {"width", "height", "x offset", "y offset", "advance"};
  static constexpr int32_t kLow[5] = {0, 0, -2048, -1024, 0};
  static constexpr int32_t kHigh[5] = {0x7FF, 0x3FF, 2047, 1023, 0x7FF};
  for (uint32_t k = 0; k < 5; ++k) {
    if (!PartNumber(p, v, k, kNames[k], kLow[k], kHigh[k], &n[k])) return false;
  }
  // Without a new advance the header goes without its last byte, which holds all but the
  // advance's low three bits.
  if (!g->item.new_advance && n[4] > 7) {
    return Fail(p, "an advance of %d needs the new-advance flag 'a' (without it, 0 to 7)", n[4]);
  }
  // The values do not follow the order of the text: the y offset n[3] and the wide flag come
  // before the x offset n[2]. Keep this in mind when a field is added to the shape.
  g->header = {static_cast<uint16_t>(n[0]), static_cast<uint16_t>(n[1]),
               static_cast<int16_t>(n[3]),  v.count == 6,
               static_cast<int16_t>(n[2]),  static_cast<uint16_t>(n[4])};
  uint32_t length = 0;
  g->bits = p->pn_bits + p->pn_bits_length;
  if (!GlyphBits(p, parts, i + 1, &length)) return false;
  // The bits must match the shape exactly, height times the bytes of one row, whether written out
  // or repeated. A shape of height 0 needs no bytes, and then only a dash is accepted for the
  // bits.
  const uint32_t want = uint32_t{g->header.height} * PnGlyphRowBytes(g->header.width);
  if (length != want) return Fail(p, "the glyph's bits are %u bytes", want);
  p->pn_bits_length += length;
  return true;
}

// One item: space:N, none, end, index:I:PLACE, stored:H:K:PLACE,
// full:H:K:FLAGS:INDEX:PLACE:SHAPE:BITS or short:I:FLAGS:PLACE:SHAPE:BITS.
bool GlyphItem(Parser* p, uint32_t index, PnGlyphPut* g) {
  Parts parts;
  if (!Split(p, index, &parts)) return false;
  *g = PnGlyphPut{};
  // Each form is chosen by its word together with its number of parts. A known word with the wrong
  // number of parts matches no branch and ends at the general message that lists all forms.
  PnGlyphItem& item = g->item;
  int32_t a = 0, b = 0;
  if (parts.Is(0, "space") && parts.count == 2) {
    item.form = PnGlyphItemForm::kSpace;
    if (!PartNumber(p, parts, 1, "spaces", 0, 31, &a)) return false;
    item.spaces = static_cast<uint8_t>(a);
    return true;
  }
  if ((parts.Is(0, "none") || parts.Is(0, "end")) && parts.count == 1) {
    item.form = PnGlyphItemForm::kNone;
    // The words none and end give the same item form; end only adds the flag for the last item.
    item.last = parts.Is(0, "end");
    return true;
  }
  if (parts.Is(0, "index") && parts.count == 3) {
    item.form = PnGlyphItemForm::kIndexed;
    if (!PartNumber(p, parts, 1, "index", 0, 127, &a)) return false;
    item.index = static_cast<uint8_t>(a);
    return GlyphPlacePart(p, parts, 2, g);
  }
  if (parts.Is(0, "stored") && parts.count == 4) {
    item.form = PnGlyphItemForm::kStored;
    if (!PartNumber(p, parts, 1, "handle", 0, 0xFFF, &a) ||
        !PartNumber(p, parts, 2, "kind", 2, 3, &b)) {
      return false;
    }
    item.handle = static_cast<uint16_t>(a);
    item.kind = static_cast<uint8_t>(b);
    return GlyphPlacePart(p, parts, 3, g);
  }
  if (parts.Is(0, "full") && parts.count == 8) {
    item.form = PnGlyphItemForm::kFull;
    if (!PartNumber(p, parts, 1, "handle", 0, 0xFFF, &a) ||
        !PartNumber(p, parts, 2, "kind", 0, 3, &b) || !GlyphOptions(p, parts, 3, &item)) {
      return false;
    }
    item.handle = static_cast<uint16_t>(a);
    item.kind = static_cast<uint8_t>(b);
    if (!parts.Is(4, "-")) {
      if (!PartNumber(p, parts, 4, "index", 0, 127, &a)) return false;
      // Kept apart from the index itself, because 0 is an index like any other and cannot mean
      // that none was given.
      item.sets_index = true;
      item.index = static_cast<uint8_t>(a);
    }
    // The flags were read above, so from_storage and new_advance are settled when the shape is
    // parsed. The last two parts of the item, the shape and the bits, both belong to GlyphData.
    return GlyphPlacePart(p, parts, 5, g) && GlyphData(p, parts, 6, item.from_storage, g);
  }
  if (parts.Is(0, "short") && parts.count == 6) {
    item.form = PnGlyphItemForm::kShort;
    if (!PartNumber(p, parts, 1, "index", 0, 127, &a) || !GlyphOptions(p, parts, 2, &item)) {
      return false;
    }
    item.index = static_cast<uint8_t>(a);
    return GlyphPlacePart(p, parts, 3, g) && GlyphData(p, parts, 4, item.from_storage, g);
  }
  return Fail(p,
              "an item is space:N, none, end, index:I:PLACE, stored:H:K:PLACE, "
              "full:H:K:FLAGS:INDEX:PLACE:SHAPE:BITS or short:I:FLAGS:PLACE:SHAPE:BITS");
}

// The arguments of pn-text ORDER FLAGS COLOURS PITCH BOX [clip:FORM:L:T:R:B...] ITEM...
bool PnTextArguments(Parser* p, PnRunHead* head, uint32_t* count) {
  *head = PnRunHead{};
  *count = 0;
  // Gives the whole bit store to this run. The previous run has been encoded by now and no longer
  // needs its bytes.
  p->pn_bits_length = 0;
  // The keyword, five arguments of the head and at least one item make seven tokens. After this
  // test the fixed indexes up to 5 exist.
  if (p->line.count < 7) return Fail(p, "pn-text ORDER FLAGS COLOURS PITCH BOX [clip:...] ITEM...");
  const Token& order = p->line.tokens[1];
  if (TokenIs(order, "text")) {
    head->code = ORD_TEXT;
  } else if (TokenIs(order, "boxed")) {
    head->code = ORD_TEXT_BOXED;
  } else if (TokenIs(order, "clipped")) {
    head->code = ORD_TEXT_CLIPPED;
  } else {
    return Fail(p, "a run's order is text, boxed or clipped");
  }
  uint32_t flags = 0;
  if (!Number(p, 2, "run flags", 0, 255, &flags)) return false;
  head->flags = static_cast<uint8_t>(flags);
  Parts parts;
  int32_t v[5] = {};
  if (!Split(p, 3, &parts)) return false;
  // The head arguments must agree with the flags byte: a dash where the flags leave a field out
  // and a value where they do not. The pitch below follows the same rule.
  if ((flags & kPnRunKeepColours) != 0) {
    if (!parts.Is(0, "-") || parts.count != 1) return Fail(p, "the run keeps its colours: '-'");
  } else if (parts.count != 2 || !PartNumber(p, parts, 0, "text colour", 0, 255, &v[0]) ||
             !PartNumber(p, parts, 1, "background colour", 0, 255, &v[1])) {
    return Fail(p, "the run's colours are TEXT:BACKGROUND");
  }
  // Stored at once because v[0] and v[1] are used again for the left and top of the box. When the
  // run keeps its colours, both are 0.
  head->text_colour = static_cast<uint8_t>(v[0]);
  head->back_colour = static_cast<uint8_t>(v[1]);
  if (!Split(p, 4, &parts)) return false;
  if (!PnRunHasPitch(head->flags)) {
    if (!parts.Is(0, "-") || parts.count != 1) return Fail(p, "the run has no pitch: '-'");
  } else if (!PartNumber(p, parts, 0, "pitch", 0, 0xFFFF, &v[2])) {
    return false;
  }
  head->pitch = static_cast<uint16_t>(v[2]);
  if (!Split(p, 5, &parts)) return false;
  PnRunBox& box = head->box;
  if ((flags & kPnRunShortBox) != 0) {
    box.short_form = true;
    if (!parts.Is(0, "short") || parts.count != 2) return Fail(p, "a short box is short:STEP");
    if (!PartNumber(p, parts, 1, "box step", -128, 127, &box.step)) return false;
  } else {
    // L:T:TYPE, then the width (types 1 and 4) or the width and height the type carries.
    if (parts.count < 3 || !PartNumber(p, parts, 0, "left", 0, 0x7FF, &v[0]) ||
        !PartNumber(p, parts, 1, "top", 0, 0x3FF, &v[1]) ||
        !PartNumber(p, parts, 2, "box type", 0, 7, &v[2])) {
      return Fail(p, "a box is L:T:TYPE[:W[:H]] or short:STEP");
    }
    // Type 0 takes no size, types 1 and 4 take a width, and the other types take both. For example
    // 10:20:1:300 has 3 + 1 parts and ends with width_less_one = 299, while the height field is 0.
    const uint32_t sizes = v[2] == 0 ? 0 : (v[2] == 1 || v[2] == 4 ? 1 : 2);
    if (parts.count != 3 + sizes) return Fail(p, "a box of type %d has %u sizes", v[2], sizes);
    for (uint32_t k = 0; k < sizes; ++k) {
      // 65536 is a valid size here because one less is stored, and 65535 still fits into 16 bits.
      // The lower limit of 1 keeps that subtraction from going below 0.
      if (!PartNumber(p, parts, 3 + k, k == 0 ? "width" : "height", 1, 65536, &v[3 + k])) {
        return false;
      }
    }
    box.head = {static_cast<uint8_t>(v[2]), static_cast<uint16_t>(v[0]),
                static_cast<uint16_t>(v[1])};
    box.width_less_one = static_cast<uint16_t>(sizes > 0 ? v[3] - 1 : 0);
    box.height_less_one = static_cast<uint16_t>(sizes > 1 ? v[4] - 1 : 0);
  }
  uint32_t i = 6;
  uint32_t clips = 0;
  for (; i < p->line.count; ++i) {
    const Token& t = p->line.tokens[i];
    // The first token that is not a clip ends the list. A clip written after an item is handed to
    // GlyphItem, which knows no such form and refuses it.
    if (t.quoted || t.length < 5 || strncmp(t.text, "clip:", 5) != 0) break;
    if (head->code != ORD_TEXT_CLIPPED) return Fail(p, "only a clipped run has clip rectangles");
    if (!Split(p, i, &parts) || parts.count != 6) return Fail(p, "a clip is clip:FORM:L:T:R:B");
    int32_t form = 0, edge[4] = {};
    if (!PartNumber(p, parts, 1, "clip form", 0, 3, &form)) return false;
    for (uint32_t k = 0; k < 4; ++k) {
      if (!PartNumber(p, parts, 2 + k, "clip edge", -65536, 65536, &edge[k])) return false;
    }
    p->pn_clips[clips++] = {static_cast<uint8_t>(form), {edge[0], edge[1], edge[2], edge[3]}};
  }
  // The head only points at the parser's array, so the run must be encoded before another pn-text
  // line fills it again. PnLine does that right after this function returns.
  head->clips = p->pn_clips;
  head->clip_count = clips;
  if (i == p->line.count) return Fail(p, "a run needs at least one item");
  for (; i < p->line.count; ++i) {
    if (!GlyphItem(p, i, &p->pn_glyphs[(*count)++])) return false;
  }
  return true;
}

// DATA: groups of hex digits joined by '+', each with an optional '*N' (1 to 65536 times); every
// unit is `digits` hex digits (2: bytes, 1: nibbles and codes, one per unit).
bool PnData(Parser* p, const Parts& parts, uint32_t i, uint32_t digits, uint8_t* out, uint32_t room,
            uint32_t* n) {
  if (i >= parts.count || parts.length[i] == 0) return Fail(p, "missing data");
  const char* t = parts.text[i];
  const uint32_t length = parts.length[i];
  *n = 0;
  // Each pass handles one group. With two digits to a unit, 0A*3+FF gives the bytes 0A 0A 0A FF.
  // Because the loop also runs when at equals the length, a trailing + starts an empty group, and
  // the test for missing digits refuses it.
  for (uint32_t at = 0; at <= length;) {
    uint32_t end = at;
    while (end < length && t[end] != '+') ++end;
    uint32_t digits_end = at;
    while (digits_end < end && t[digits_end] != '*') ++digits_end;
    uint32_t repeat = 1;
    if (digits_end < end) {
      repeat = 0;
      for (uint32_t k = digits_end + 1; k < end; ++k) {
        // The value is tested before it grows, so it never gets beyond 65536 * 10 + 9 and cannot
        // wrap. The exact limit follows after the loop, where a * without digits is also caught,
        // as it leaves 0.
        if (t[k] < '0' || t[k] > '9' || repeat > 65536) return Fail(p, "bad repeat in data");
        repeat = repeat * 10 + static_cast<uint32_t>(t[k] - '0');
      }
      if (repeat < 1 || repeat > 65536) return Fail(p, "a repeat is 1 to 65536");
    }
    if (digits_end == at || (digits_end - at) % digits != 0) {
      return Fail(p, "data is groups of hex digits, %u to a unit", digits);
    }
    const uint32_t units = (digits_end - at) / digits;
    // The whole group is measured against the remaining room before its first byte is written, in
    // 64 bits so that the product stays true.
    if (uint64_t{units} * repeat > room - *n) return Fail(p, "too much data (at most %u)", room);
    for (uint32_t r = 0; r < repeat; ++r) {
      for (uint32_t u = 0; u < units; ++u) {
        uint32_t v = 0;
        for (uint32_t d = 0; d < digits; ++d) {
          const int h = HexValue(t[at + u * digits + d]);
          if (h < 0) return Fail(p, "bad hex in data");
          v = v * 16 + static_cast<uint32_t>(h);
        }
        // A unit fills a whole byte even when it is a single digit, so nibbles and codes come out
        // as values from 0 to 15, one per byte.
        out[(*n)++] = static_cast<uint8_t>(v);
      }
    }
    at = end + 1;
  }
  return true;
}

// BITMAP: new:BITS:START:WIDTH:HEIGHT[:MAP], store:KIND:BITS:START:WIDTH:HEIGHT[:MAP],
// cached:KIND:HANDLE:BITS or tile:KIND:HANDLE; BITS is 1, 4 or 8.
bool PnBitmapArgument(Parser* p, uint32_t index, PnBitmapHeader* h) {
  Parts parts;
  if (!Split(p, index, &parts)) return false;
  const auto format = [&](uint32_t i, uint8_t* out) {
    int32_t bits = 0;
    if (!PartNumber(p, parts, i, "bits per pixel", 1, 8, &bits)) return false;
    // The range test above would also let 2, 3, 5, 6 and 7 through, so the exact set is tested
    // here.
    if (bits != 1 && bits != 4 && bits != 8) return Fail(p, "bits per pixel are 1, 4 or 8");
    *out = bits == 1 ? kPnBitmapOneBit : (bits == 4 ? kPnBitmapFourBit : kPnBitmapEightBit);
    return true;
  };
  int32_t v[5] = {};
  if (parts.Is(0, "new") || parts.Is(0, "store")) {
    h->store = parts.Is(0, "store");
    // store has its kind ahead of the parts both forms share, which moves those by one.
    // new:8:0:64:32 has at = 1 and 5 parts; a sixth part would be the map choice, which is 0 when
    // left out.
    const uint32_t at = h->store ? 2 : 1;
    if (h->store && !PartNumber(p, parts, 1, "kind choice", 0, 3, &v[0])) return false;
    if (parts.count != at + 4 && parts.count != at + 5) {
      return Fail(p, "a bitmap is new|store[:KIND]:BITS:START:WIDTH:HEIGHT[:MAP]");
    }
    h->kind_choice = static_cast<uint8_t>(v[0]);
    if (!format(at, &h->shape.format) || !PartNumber(p, parts, at + 1, "start", 0, 7, &v[1]) ||
        !PartNumber(p, parts, at + 2, "width", 1, 4096, &v[2]) ||
        !PartNumber(p, parts, at + 3, "height", 1, 2048, &v[3]) ||
        (parts.count == at + 5 && !PartNumber(p, parts, at + 4, "map choice", 0, 3, &v[4]))) {
      return false;
    }
    h->shape.start = static_cast<uint8_t>(v[1]);
    h->shape.width = static_cast<uint16_t>(v[2]);
    h->shape.height = static_cast<uint16_t>(v[3]);
    h->map_choice = static_cast<uint8_t>(v[4]);
    return true;
  }
  // Both remaining forms refer to a bitmap that is already cached, by kind and handle. They give
  // no start or size, and a tile does not even name its bits, because its format is fixed below.
  h->cached = true;
  if (parts.Is(0, "cached") && parts.count == 4) {
    if (!PartNumber(p, parts, 1, "kind", 0, 1, &v[0]) ||
        !PartNumber(p, parts, 2, "handle", 0, 0xFFF, &v[1]) || !format(3, &h->shape.format)) {
      return false;
    }
  } else if (parts.Is(0, "tile") && parts.count == 3) {
    h->tile = true;
    h->shape.format = kPnBitmapFourBit;
    if (!PartNumber(p, parts, 1, "kind", 0, 1, &v[0]) ||
        !PartNumber(p, parts, 2, "handle", 0, 0xFFF, &v[1])) {
      return false;
    }
  } else {
    return Fail(p, "a bitmap is new:..., store:..., cached:KIND:HANDLE:BITS or tile:KIND:HANDLE");
  }
  h->kind = static_cast<uint8_t>(v[0]);
  h->handle = static_cast<uint16_t>(v[1]);
  return true;
}

// MAP: - (none), map:DATA (a new 4-bit bitmap's 16 entries), m:M:DATA|- (a cached 4-bit
// bitmap's byte m and its entries), field:M:HANDLE|-:DATA|- (the 8-bit colour-map field).
bool PnMapArgument(Parser* p, uint32_t index, PnBitmapHeader* h) {
  Parts parts;
  if (!Split(p, index, &parts)) return false;
  int32_t m = 0, handle = 0;
  uint32_t n = 0;
  if (parts.Is(0, "-") && parts.count == 1) return true;
  if (parts.Is(0, "map") && parts.count == 2) {
    if (!PnData(p, parts, 1, 2, p->pn_map16, 16, &n)) return false;
    if (n != 16) return Fail(p, "a 4-bit map has 16 entries");
    // The header points at the parser's single 16-byte map. One is enough, because a line has one
    // map argument and is encoded before the next line is read.
    h->map16 = p->pn_map16;
    return true;
  }
  if (parts.Is(0, "m") && parts.count == 3) {
    if (!PartNumber(p, parts, 1, "map byte", 0, 255, &m)) return false;
    h->map16_m = static_cast<uint8_t>(m);
    // With a dash only the map byte is given and the header gets no entries.
    if (parts.Is(2, "-")) return true;
    if (!PnData(p, parts, 2, 2, p->pn_map16, 16, &n)) return false;
    if (n != 16) return Fail(p, "a 4-bit map has 16 entries");
    h->map16 = p->pn_map16;
    return true;
  }
  if (parts.Is(0, "field") && parts.count == 4) {
    if (!PartNumber(p, parts, 1, "map byte", 0, 255, &m) ||
        (!parts.Is(2, "-") && !PartNumber(p, parts, 2, "map handle byte", 0, 255, &handle)) ||
        (!parts.Is(3, "-") && !PnData(p, parts, 3, 2, p->pn_map, 256, &n))) {
      return false;
    }
    // A field without data gets a null pointer and a length of 0, so the array's old contents
    // cannot be taken for entries. The handle is 0 when it is written as a dash.
    h->map = {static_cast<uint8_t>(m), static_cast<uint8_t>(handle), static_cast<uint16_t>(n),
              n > 0 ? p->pn_map : nullptr};
    return true;
  }
  return Fail(p, "a map is -, map:DATA, m:M:DATA|- or field:M:HANDLE|-:DATA|-");
}

// Recognises a chunk by its prefix and wants at least one character after the colon.
// PnBitmapArguments uses this to find the end of the chunks, so the rectangle items that may
// follow in a list must not look like one; they begin with a type number.
bool IsPnChunk(const Token& t) {
  const auto starts = [&](const char* word) {
    const size_t n = strlen(word);
    return !t.quoted && t.length > n && strncmp(t.text, word, n) == 0;
  };
  return starts("rows:") || starts("rle:") || starts("packed:");
}

// CHUNK: rows[:HANDLE]:DATA (the bytes as they are), rle[:HANDLE]:DATA (the bytes, compressed
// here), packed[:HANDLE]:SELECTOR:TABLE:CODES (TABLE one unit per entry, two hex digits each,
// one for a 4-bit bitmap; CODES one hex digit per code); HANDLE exactly when the bitmap is
// stored. The chunk's bytes go to the pool at `*used`.
bool PnChunkArgument(Parser* p, uint32_t index, const PnBitmapHeader& h, PnBitmapChunk* c,
                     uint32_t* used) {
  Parts parts;
  if (!Split(p, index, &parts)) return false;
  *c = PnBitmapChunk{};
  uint32_t at = 1;
  int32_t v = 0;
  // The handle of a stored bitmap's chunk takes part 1 and pushes the data parts back by one. For
  // a bitmap that is not stored, the extra part makes the count wrong and is refused.
  if (h.store) {
    if (!PartNumber(p, parts, 1, "chunk handle", 0, 0xFFFF, &v)) return false;
    c->handle = static_cast<uint16_t>(v);
    at = 2;
  }
  // A chunk starts where the previous one ended, and the room shrinks with it. The caller's
  // counter moves on only when the chunk is complete.
  uint8_t* out = p->pn_chunk_data + *used;
  const uint32_t room = static_cast<uint32_t>(sizeof p->pn_chunk_data) - *used;
  uint32_t n = 0;
  if (parts.Is(0, "rows")) {
    if (parts.count != at + 1 || !PnData(p, parts, at, 2, out, room, &n)) {
      // With the right number of parts PnData has already set a precise message, which is kept.
      // Only a wrong count gets the general one. Several parsers further down choose between their
      // messages in the same way.
      return parts.count == at + 1 ? false : Fail(p, "a chunk is rows[:HANDLE]:DATA");
    }
    c->coding = PnChunkCoding::kRows;
  } else if (parts.Is(0, "rle")) {
    uint32_t raw = 0;
    if (parts.count != at + 1) return Fail(p, "a chunk is rle[:HANDLE]:DATA");
    // The raw bytes go to the scratch buffer first, because the compressed form is what has to end
    // up in the chunk's place.
    if (!PnData(p, parts, at, 2, p->pn_scratch, sizeof p->pn_scratch, &raw)) return false;
    if (!PnCompressRunLength(p->pn_scratch, raw, out, room, &n)) return Fail(p, "too much data");
    c->coding = PnChunkCoding::kRunLength;
  } else {
    if (parts.count != at + 3) return Fail(p, "a chunk is packed[:HANDLE]:SELECTOR:TABLE:CODES");
    const bool four_bit = h.shape.format == kPnBitmapFourBit;
    uint8_t table[16];
    uint32_t entries = 0, codes = 0;
    // The range of the selector also keeps the lookup in kPnPackedForms inside its rows, so it has
    // to be tested before the table entries are compared.
    if (!PartNumber(p, parts, at, "selector", 1, kPnPackedEscapes, &v) ||
        !PnData(p, parts, at + 1, four_bit ? 1 : 2, table, sizeof table, &entries) ||
        !PnData(p, parts, at + 2, 1, p->pn_scratch, sizeof p->pn_scratch, &codes)) {
      return false;
    }
    c->selector = static_cast<uint8_t>(v);
    if (entries != kPnPackedForms[v].entries) {
      return Fail(p, "selector %d has %u table entries", v, kPnPackedForms[v].entries);
    }
    if (!PnPackIndices(c->selector, four_bit, table, p->pn_scratch, codes, out, room, &n)) {
      return Fail(p, "a code does not fit the selector, or too much data");
    }
    c->coding = PnChunkCoding::kPackedIndex;
  }
  c->data = out;
  c->length = n;
  *used += n;
  return true;
}

// The bitmap header's arguments from `index`: X:Y COLOURS ROP BRUSH BITMAP MAP, then the chunks;
// `*next` is the argument after them.
bool PnBitmapArguments(Parser* p, uint32_t index, PnBitmapHeader* h, uint32_t* chunk_count,
                       uint32_t* next) {
  *h = PnBitmapHeader{};
  Parts parts;
  int32_t x = 0, y = 0, zero = 0, one = 0;
  if (!Split(p, index, &parts) || !PartNumber(p, parts, 0, "x", 0, 0xFFF, &x) ||
      !PartNumber(p, parts, 1, "y", 0, kPnBitmapYMask, &y)) {
    return false;
  }
  if (parts.count != 2) return Fail(p, "a bitmap's place is X:Y");
  h->x = static_cast<uint16_t>(x);
  h->y = static_cast<uint16_t>(y);
  if (!Split(p, index + 1, &parts)) return false;
  if (!parts.Is(0, "-")) {
    // The colour of the 0 bits comes first here, while a brush definition gives the colour of the
    // 1 bits first.
    if (parts.count != 2 || !PartNumber(p, parts, 0, "colour of 0 bits", 0, 255, &zero) ||
        !PartNumber(p, parts, 1, "colour of 1 bits", 0, 255, &one)) {
      return parts.count == 2 ? false : Fail(p, "the colours are - or ZERO:ONE");
    }
    h->colours = true;
    h->colour_zero = static_cast<uint8_t>(zero);
    h->colour_one = static_cast<uint8_t>(one);
  }
  // A dash leaves the operation byte out. The brush must then be a dash as well, because an order
  // without an operation uses no pattern.
  if (index + 2 < p->line.count && TokenIs(p->line.tokens[index + 2], "-")) {
    h->rop_byte = false;
  } else {
    bool copy = false;
    if (!PnRopArgument(p, index + 2, false, &copy, &h->rop)) return false;
    h->rop_byte = true;
  }
  // The order of these calls matters. The brush rule needs the operation read above, and the
  // chunks below need the store flag and the format that PnBitmapArgument puts into the header.
  if (!PnBrushArgument(p, index + 3, h->rop_byte && PnRopUsesPattern(h->rop), &h->brush) ||
      !PnBitmapArgument(p, index + 4, h) || !PnMapArgument(p, index + 5, h)) {
    return false;
  }
  uint32_t i = index + 6, used = 0;
  *chunk_count = 0;
  while (i < p->line.count && IsPnChunk(p->line.tokens[i])) {
    if (!PnChunkArgument(p, i, *h, &p->pn_chunks[(*chunk_count)++], &used)) return false;
    ++i;
  }
  *next = i;
  return true;
}

// PART: WIDTH:HEIGHT:K, with :SX:SY for k = 0, :SX for k = 1 and :SY for k = 2.
bool PnPartArgument(Parser* p, uint32_t index, PnBitmapPart* part) {
  Parts parts;
  int32_t w = 0, h = 0, k = 0, a = 0, b = 0;
  if (!Split(p, index, &parts) || !PartNumber(p, parts, 0, "part width", 1, 0x800, &w) ||
      !PartNumber(p, parts, 1, "part height", 1, 0x400, &h) ||
      !PartNumber(p, parts, 2, "part selector", 0, 6, &k)) {
    return false;
  }
  // Selector 0 takes two offsets, 1 and 2 take one, and the rest take none. The single offset of
  // selector 2 is the vertical one, so it is read into a and stored second: 100:50:2:7 ends with
  // offsets 0 and 7, while 100:50:1:7 ends with 7 and 0.
  const uint32_t offsets = k == 0 ? 2 : (k <= 2 ? 1 : 0);
  if (parts.count != 3 + offsets) return Fail(p, "selector %d takes %u offsets", k, offsets);
  if (offsets > 0 && !PartNumber(p, parts, 3, "part offset", 0, 0xFFFF, &a)) return false;
  if (offsets > 1 && !PartNumber(p, parts, 4, "part offset", 0, 0xFFFF, &b)) return false;
  *part = {static_cast<uint16_t>(w), static_cast<uint16_t>(h), static_cast<uint8_t>(k),
           static_cast<uint16_t>(k == 2 ? 0 : a), static_cast<uint16_t>(k == 2 ? a : b)};
  return true;
}

// The line orders' items from argument `index` to the end of the line, written as they come:
// fig:TYPE[:FLAGS] (FLAGS letters: p from the path, b Bezier points, c close, r remember; the
// order's last figure gets its last bit), end:BYTE (a figure byte that ends the order),
// phase:N, F:X:Y (a point record of form F, X and Y in 1/16 pixel for forms 0 and 1 and in whole
// pixels for 2 and 3; the last of a run of points gets the last-point bit), h:V and v:V (a
// horizontal or vertical figure's coordinate in 1/16 pixel), run:A:B (the last of a run of runs
// gets the last-run bit).
bool PnLineItems(Parser* p, uint32_t index, PnWriter* w, bool* encoded) {
  *encoded = true;
  // Looks at a token ahead of its turn, or past the end of the line, without making the parse
  // fail. When Split refuses the token the result is simply false, and the main loop reports the
  // same token when it gets there.
  const auto kind = [p](uint32_t i, Parts* parts) {
    return i < p->line.count && !p->line.tokens[i].quoted && Split(p, i, parts);
  };
  // The last figure is the order's last unless a figure byte that ends the order follows it.
  uint32_t last_figure = 0;
  // A first pass finds the last figure, because its byte needs the last bit when it is written and
  // the items after it are not yet read at that point. 0 can stand for no figure, since the items
  // begin at argument 4. An end item clears the choice, and a figure after it sets it again.
  for (uint32_t i = index; i < p->line.count; ++i) {
    Parts parts;
    if (kind(i, &parts) && parts.Is(0, "fig")) last_figure = i;
    if (kind(i, &parts) && parts.Is(0, "end")) last_figure = 0;
  }
  for (uint32_t i = index; i < p->line.count; ++i) {
    Parts parts;
    if (!Split(p, i, &parts)) return false;
    Parts next;
    const bool has_next = kind(i + 1, &next);
    int32_t a = 0, b = 0;
    bool ok = true;
    if (parts.Is(0, "fig") && (parts.count == 2 || parts.count == 3)) {
      if (!PartNumber(p, parts, 1, "figure type", 0, 7, &a)) return false;
      uint8_t f = static_cast<uint8_t>(a << kPnFigureTypeShift);
      if (i == last_figure) f |= kPnFigureLast;
      for (uint32_t c = 0; parts.count == 3 && c < parts.length[2]; ++c) {
        const char letter = parts.text[2][c];
        const uint8_t bit = letter == 'p'   ? kPnFigureFromPath
                            : letter == 'b' ? kPnFigureBezier
                            : letter == 'c' ? kPnFigureClose
                            : letter == 'r' ? kPnFigureRemember
                                            : 0;
        if (bit == 0) return Fail(p, "figure flags are the letters p, b, c and r");
        f |= bit;
      }
      ok = PnPutLinesByte(w, f);
    } else if ((parts.Is(0, "end") || parts.Is(0, "phase")) && parts.count == 2) {
      // Both items write one raw byte and differ only in the range they accept: an end byte is at
      // least 0xE0, while a phase may be any byte.
      const bool end = parts.Is(0, "end");
      if (!PartNumber(p, parts, 1, end ? "figure byte" : "phase", end ? 0xE0 : 0, 255, &a)) {
        return false;
      }
      ok = PnPutLinesByte(w, static_cast<uint8_t>(a));
    } else if ((parts.Is(0, "h") || parts.Is(0, "v")) && parts.count == 2) {
      if (!PartNumber(p, parts, 1, "coordinate", -32768, 32767, &a)) return false;
      ok = PnPutLineCoordinate(w, static_cast<int16_t>(a));
    } else if (parts.Is(0, "run") && parts.count == 3) {
      if (!PartNumber(p, parts, 1, "first pixel", 0, 0x7FFF, &a) ||
          !PartNumber(p, parts, 2, "last pixel", 0, 0x7FFF, &b)) {
        return false;
      }
      // The last-run bit comes from a look at the next token: in run:1:5 run:8:9 fig:0 the first
      // run goes without it and the second gets it.
      ok = PnPutLineRun(w, static_cast<uint16_t>(a), static_cast<uint16_t>(b),
                        !(has_next && next.Is(0, "run")));
    } else if (parts.count == 3 && parts.length[0] == 1 && parts.text[0][0] >= '0' &&
               parts.text[0][0] <= '3') {
      const uint8_t form = static_cast<uint8_t>(parts.text[0][0] - '0');
      if (!PartNumber(p, parts, 1, "x", -32768, 32767, &a) ||
          !PartNumber(p, parts, 2, "y", -32768, 32767, &b)) {
        return false;
      }
      // Tests the next token for the same shape as the branch above, three parts with a form from
      // 0 to 3 in front. If the two tests differed, a run of points would lose its end mark or get
      // it too early.
      const bool point_next = has_next && next.count == 3 && next.length[0] == 1 &&
                              next.text[0][0] >= '0' && next.text[0][0] <= '3';
      ok = PnPutLinePoint(w, form, static_cast<int16_t>(a), static_cast<int16_t>(b), !point_next);
    } else {
      return Fail(p, "a line item is fig:T[:FLAGS], end:B, phase:N, F:X:Y, h:V, v:V or run:A:B");
    }
    // A refusal by the encoder is not an error of syntax and has no message yet. Returning true
    // with encoded false lets PnLine report it in the same words as for the other orders.
    if (!ok) {
      *encoded = false;
      return true;
    }
  }
  return true;
}

// pn-lines PEN STYLE CLIP ITEMS...: PEN kept, MIX:COLOUR (256 colours) or COLOUR (16 colours);
// STYLE solid, S:PHASE (1 to 5), 6:PHASE:BYTE or 7:PHASE:L... (each form ends with :gap for a
// pattern that begins with a gap; PHASE is - with run lists); CLIP region, three (code 3),
// box:TYPE:X:Y:W:H or runs.
bool PnLinesLine(Parser* p, PnWriter* w, bool* encoded) {
  *encoded = true;
  PnLinesHead head{};
  // head.dashes points at this local array, so the head must be written before the function
  // returns, as it is below. The split allows at most eight lengths, which fit.
  uint16_t dashes[Parts::kMost] = {};
  Parts pen, style, clip;
  if (!Split(p, 1, &pen) || !Split(p, 2, &style) || !Split(p, 3, &clip)) return false;
  int32_t v = 0, u = 0;
  if (pen.Is(0, "kept") && pen.count == 1) {
    head.kept_pen = true;
  } else if (pen.count == 2) {
    if (!PartNumber(p, pen, 0, "mix", 0, 255, &v) || !PartNumber(p, pen, 1, "colour", 0, 255, &u))
      return false;
    head.mix = static_cast<uint8_t>(v);
    head.colour = static_cast<uint8_t>(u);
  } else if (pen.count == 1) {
    if (!PartNumber(p, pen, 0, "colour", 0, 255, &u)) return false;
    head.colour = static_cast<uint8_t>(u);
  } else {
    return Fail(p, "the pen is kept, MIX:COLOUR or COLOUR");
  }

  // The clip is read before the style although it stands after it on the line, because with run
  // lists the style must have a dash in place of its phase.
  if (clip.Is(0, "region") && clip.count == 1) {
    head.clipping = kPnLinesClipRegion;
  } else if (clip.Is(0, "three") && clip.count == 1) {
    head.clipping = 3;
  } else if (clip.Is(0, "runs") && clip.count == 1) {
    head.clipping = kPnLinesClipRuns;
  } else if (clip.Is(0, "box") && clip.count == 6) {
    head.clipping = kPnLinesClipBox;
    int32_t box[5];
    static const char* const kNames[5] = {"box type", "x", "y", "w", "h"};
    static constexpr int32_t kMost[5] = {7, 0x7FF, 0x3FF, 0x7FF, 0x3FF};
    for (uint32_t i = 0; i < 5; ++i) {
      if (!PartNumber(p, clip, i + 1, kNames[i], 0, kMost[i], &box[i])) return false;
    }
    head.box_type = static_cast<uint8_t>(box[0]);
    head.box_x = static_cast<uint16_t>(box[1]);
    head.box_y = static_cast<uint16_t>(box[2]);
    head.box_w = static_cast<uint16_t>(box[3]);
    head.box_h = static_cast<uint16_t>(box[4]);
  } else {
    return Fail(p, "the clip is region, three, runs or box:TYPE:X:Y:W:H");
  }

  uint32_t parts = style.count;
  // A trailing gap is cut off the count, and the rest is read as if it were not there. 7:0:3:1:gap
  // leaves 4 parts: style 7, phase 0 and the dash lengths 3 and 1. The test for more than one part
  // keeps gap from standing alone as a style.
  if (parts > 1 && style.Is(parts - 1, "gap")) {
    head.gap_first = true;
    --parts;
  }
  if (style.Is(0, "solid") && parts == 1) {
    head.style = 0;
  } else {
    if (!PartNumber(p, style, 0, "style", 1, 7, &v)) return false;
    head.style = static_cast<uint8_t>(v);
    const bool runs = head.clipping == kPnLinesClipRuns;
    // Exactly one of the two tests runs, so a dash is refused where a phase is needed and a number
    // where run lists carry it. When the style is accepted here it has at least two parts, so the
    // dash count below cannot go negative.
    if (runs ? !style.Is(1, "-") : !PartNumber(p, style, 1, "phase", 0, 255, &u)) {
      return runs ? Fail(p, "run lists carry no phase in the head: write -") : false;
    }
    head.phase = static_cast<uint8_t>(u);
    if (head.style <= 5 && parts != 2) return Fail(p, "styles 1 to 5 are S:PHASE");
    if (head.style == 6) {
      if (parts != 3 || !PartNumber(p, style, 2, "pattern", 0, 255, &v)) {
        return parts != 3 ? Fail(p, "style 6 is 6:PHASE:BYTE") : false;
      }
      head.pattern = static_cast<uint8_t>(v);
    }
    if (head.style == 7) {
      for (uint32_t i = 2; i < parts; ++i) {
        if (!PartNumber(p, style, i, "dash length", 0, 0xFFFF, &v)) return false;
        dashes[i - 2] = static_cast<uint16_t>(v);
      }
      head.dashes = dashes;
      head.dash_count = static_cast<uint8_t>(parts - 2);
    }
  }
  if (!PnPutLinesHead(w, head)) {
    *encoded = false;
    return true;
  }
  return PnLineItems(p, 4, w, encoded);
}

// pn-lines-short TYPE START END POINTS...: START path or X:Y, END X:Y (a horizontal segment X, a
// vertical one Y), whole pixels; a polyline's points F:X:Y follow as in pn-lines.
bool PnLinesShortLine(Parser* p, PnWriter* w, bool* encoded) {
  *encoded = true;
  uint32_t type = 0;
  Parts start, end;
  if (!Number(p, 1, "type", 0, 3, &type) || !Split(p, 2, &start) || !Split(p, 3, &end)) {
    return false;
  }
  int32_t sx = 0, sy = 0, ex = 0, ey = 0;
  const bool from_path = start.Is(0, "path") && start.count == 1;
  if (!from_path && (start.count != 2 || !PartNumber(p, start, 0, "x", 0, 0x7FF, &sx) ||
                     !PartNumber(p, start, 1, "y", 0, 0x3FF, &sy))) {
    return start.count != 2 ? Fail(p, "the start is path or X:Y") : false;
  }
  if (type == kPnFigureHorizontal || type == kPnFigureVertical) {
    // The single end value belongs to the axis along which the segment runs; the other coordinate
    // of the end stays 0.
    int32_t* along = type == kPnFigureHorizontal ? &ex : &ey;
    if (end.count != 1 || !PartNumber(p, end, 0, "end", 0, 0x1FFF, along)) {
      return end.count != 1 ? Fail(p, "a straight segment's end is one value") : false;
    }
  } else if (end.count != 2 || !PartNumber(p, end, 0, "x", 0, 0x7FF, &ex) ||
             !PartNumber(p, end, 1, "y", 0, 0x3FF, &ey)) {
    return end.count != 2 ? Fail(p, "the end is X:Y") : false;
  }
  const bool more = p->line.count > 4;
  if (more && type != kPnFigurePolyline) return Fail(p, "only a polyline has more points");
  // The last argument is true when no points follow. Otherwise the order stays open and
  // PnLineItems writes the remaining points, marking the last one itself.
  if (!PnPutLinesShort(w, static_cast<uint8_t>(type), from_path, static_cast<uint16_t>(sx),
                       static_cast<uint16_t>(sy), static_cast<uint16_t>(ex),
                       static_cast<uint16_t>(ey), !more)) {
    *encoded = false;
    return true;
  }
  return !more || PnLineItems(p, 4, w, encoded);
}

// `pn-save-bits X:Y:W:H HANDLE...`: the area and the handle of each block of its chain.
bool PnSaveBitsLine(Parser* p, PnWriter* w, bool* encoded) {
  Parts parts;
  int32_t x = 0, y = 0, width = 0, height = 0;
  if (!Split(p, 1, &parts) || !PartNumber(p, parts, 0, "x", 0, 0x7FF, &x) ||
      !PartNumber(p, parts, 1, "y", 0, 0x3FF, &y) ||
      !PartNumber(p, parts, 2, "width", 1, 2048, &width) ||
      !PartNumber(p, parts, 3, "height", 1, 1024, &height)) {
    return false;
  }
  if (parts.count != 4) return Fail(p, "an area is X:Y:W:H");
  if (p->line.count < 3) return Fail(p, "a saved area needs the handle of each block");
  uint16_t handles[kMaxTokens];
  // The keyword and the area take two tokens, so at most kMaxTokens - 2 handles remain and they
  // fit the array above.
  const uint32_t count = p->line.count - 2;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t handle = 0;
    if (!Number(p, 2 + i, "block handle", 0, 0xFFF, &handle)) return false;
    handles[i] = static_cast<uint16_t>(handle);
  }
  *encoded = PnPutSaveBits(w, handles, count, static_cast<uint16_t>(x), static_cast<uint16_t>(y),
                           static_cast<uint16_t>(width), static_cast<uint16_t>(height));
  return true;
}

bool PnSend(Parser* p) {
  uint32_t size = kPnDefaultPacket;
  if (p->line.count > 1 && !Number(p, 1, "packet size", 1, 65534, &size)) return false;
  if (!NoMore(p, 2)) return false;
  if (!p->pn_pending) return Fail(p, "no display orders to send");
  TsScenario* s = p->out;
  // Cuts the waiting bytes into writes of the given size, without regard to where one order ends
  // and the next begins. 2500 bytes at the default size become writes of 1024, 1024 and 452. The
  // steps refer to the bytes in the pool and copy nothing.
  for (uint32_t at = p->pn_start; at < s->data_length; at += size) {
    // One line can add many steps, so the limit is tested for each of them. The test in ParseLine
    // is not reached for pn- lines.
    if (s->step_count == kTsMaxSteps) return Fail(p, "too many steps (at most %u)", kTsMaxSteps);
    TsStep* step = &s->steps[s->step_count++];
    *step = TsStep{};
    step->kind = kTsStepVcWrite;
    step->line = p->line.number;
    step->repeat = 1;
    step->a = kDisplayChannel;
    step->data = at;
    step->data_length = s->data_length - at < size ? s->data_length - at : size;
  }
  // From here on other steps may append to the pool again, and the next order starts a new batch.
  p->pn_pending = false;
  return true;
}

// `pn-pointer remove`, `pn-pointer arrow SLOT HX HY` (the arrow, kept in the slot) or
// `pn-pointer slot SLOT` (the slot's shape from the cache).
bool PnPointerLine(Parser* p, bool* encoded) {
  PnPointerShape shape{};
  // The shape only points at these local masks, so PnPutPointer has to be called before the
  // function returns.
  uint8_t and_mask[128], xor_mask[128];
  uint32_t v[3] = {};
  // A reference must name a token of this line, so the keyword stands in when there is no
  // argument. Each branch tests the count again and does not rely on this token alone.
  const Token& form = p->line.tokens[p->line.count > 1 ? 1 : 0];
  if (p->line.count > 1 && TokenIs(form, "remove")) {
    if (!NoMore(p, 2)) return false;
    shape.flags = 0x80;
  } else if (p->line.count > 1 && TokenIs(form, "arrow")) {
    if (!Number(p, 2, "slot", 0, 7, &v[0]) || !Number(p, 3, "hotspot x", 0, 31, &v[1]) ||
        !Number(p, 4, "hotspot y", 0, 31, &v[2]) || !NoMore(p, 5)) {
      return false;
    }
    PnArrowPointer(and_mask, xor_mask);
    // The slot takes the low three bits, and its range of 0 to 7 keeps it clear of the other
    // flags: slot 3 gives 0x20 | 0x08 | 3 = 0x2B.
    shape.flags = static_cast<uint8_t>(0x20 | 0x08 | v[0]);
    shape.hotspot_x = static_cast<uint8_t>(v[1]);
    shape.hotspot_y = static_cast<uint8_t>(v[2]);
    shape.and_mask = and_mask;
    shape.xor_mask = xor_mask;
  } else if (p->line.count > 1 && TokenIs(form, "slot")) {
    if (!Number(p, 2, "slot", 0, 7, &v[0]) || !NoMore(p, 3)) return false;
    shape.flags = static_cast<uint8_t>(0x10 | v[0]);
  } else {
    return Fail(p, "pn-pointer needs remove, arrow SLOT HX HY or slot SLOT");
  }
  *encoded = PnPutPointer(&p->pn, shape);
  return true;
}

// One `pn-*` line; false with the reason on error.
bool PnLine(Parser* p) {
  const Token& k = p->line.tokens[0];
  if (TokenIs(k, "pn-send")) return PnSend(p);
  PnWriter* w = &p->pn;
  // The writer starts at the end of the pool, and data_length follows only after the whole order
  // has been written. Until then the new bytes do not belong to the scenario.
  w->length = p->out->data_length;
  PnBrush brush{};
  PnPlace place{};
  uint8_t rop = 0;
  bool copy = false;
  uint32_t v[4] = {};
  PnRectItem* items = p->pn_items;
  PnBoxItem* boxes = p->pn_boxes;
  uint32_t count = 0;
  // The two results are kept apart. When parsed is false the argument parser has set its message
  // already, and when only encoded is false there is none yet, so the general one is added at the
  // end.
  bool parsed = false;
  bool encoded = false;
  if (TokenIs(k, "pn-nop")) {
    parsed = NoMore(p, 1);
    encoded = parsed && PnPutNop(w);
  } else if (TokenIs(k, "pn-mode")) {
    // The default for the fourth number, which may be left out.
    v[3] = kPnModeResolution;
    parsed = Number(p, 1, "colour flags", 0, 0xFFFF, &v[0]) &&
             Number(p, 2, "width", 0, 0xFFFF, &v[1]) && Number(p, 3, "height", 0, 0xFFFF, &v[2]) &&
             (p->line.count < 5 || Number(p, 4, "resolution offset", 0, 0xFFFF, &v[3])) &&
             NoMore(p, 5);
    encoded = parsed && PnPutMode(w, static_cast<uint16_t>(v[0]), static_cast<uint16_t>(v[1]),
                                  static_cast<uint16_t>(v[2]), static_cast<uint16_t>(v[3]));
  } else if (TokenIs(k, "pn-patblt")) {
    // The operands run from left to right, so rop has its value before PnRopUsesPattern reads it
    // for the brush argument. Turning them round would judge the brush by operation 0.
    parsed = PnRopArgument(p, 1, false, &copy, &rop) &&
             PnBrushArgument(p, 2, PnRopUsesPattern(rop), &brush) &&
             PnPlaceArgument(p, 3, &place) && NoMore(p, 4);
    encoded = parsed && PnPutPatBlt(w, rop, brush, place);
  } else if (TokenIs(k, "pn-patblt-list")) {
    parsed = PnRopArgument(p, 1, false, &copy, &rop) &&
             PnBrushArgument(p, 2, PnRopUsesPattern(rop), &brush) && PnItems(p, 3, items, &count);
    encoded = parsed && PnPutPatBltList(w, rop, brush, items, count);
  } else if (TokenIs(k, "pn-scrblt") || TokenIs(k, "pn-scrblt-clip")) {
    const bool clipped = TokenIs(k, "pn-scrblt-clip");
    // The copy form leaves the operation byte out and takes no brush, although rop holds a code by
    // then; this is why copy is tested before the pattern rule.
    parsed = Number(p, 1, "source x", 0, 0x7FF, &v[0]) &&
             Number(p, 2, "source y", 0, 0x7FF, &v[1]) && PnRopArgument(p, 3, true, &copy, &rop) &&
             PnBrushArgument(p, 4, !copy && PnRopUsesPattern(rop), &brush);
    const uint16_t sx = static_cast<uint16_t>(v[0]), sy = static_cast<uint16_t>(v[1]);
    if (parsed && clipped) {
      parsed = Number(p, 5, "destination x", 0, 0xFFF, &v[2]) &&
               Number(p, 6, "destination y", 0, 0xFFF, &v[3]) && PnItems(p, 7, items, &count);
      encoded =
          parsed && PnPutScrBltClipped(w, sx, sy, copy, rop, brush, static_cast<uint16_t>(v[2]),
                                       static_cast<uint16_t>(v[3]), items, count);
    } else if (parsed) {
      parsed = PnPlaceArgument(p, 5, &place) && NoMore(p, 6);
      encoded = parsed && PnPutScrBlt(w, sx, sy, copy, rop, brush, place);
    }
  } else if (TokenIs(k, "pn-bitmap") || TokenIs(k, "pn-bitmap-part") ||
             TokenIs(k, "pn-bitmap-list")) {
    PnBitmapHeader header;
    PnBitmapPart part{};
    const bool is_part = TokenIs(k, "pn-bitmap-part");
    const bool is_list = TokenIs(k, "pn-bitmap-list");
    uint32_t next = 0;
    // A part has one argument and a list two arguments ahead of the shared ones, so those begin at
    // 2, 3 or 1. The call leaves next at the first token that is no chunk: a list reads its items
    // from there, and the other two forms must end there.
    parsed = (!is_part || PnPartArgument(p, 1, &part)) &&
             (!is_list || (Number(p, 1, "origin x", 0, 0xFFF, &v[0]) &&
                           Number(p, 2, "origin y", 0, 0xFFF, &v[1]))) &&
             PnBitmapArguments(p, is_list ? 3 : (is_part ? 2 : 1), &header, &count, &next);
    uint32_t item_count = 0;
    if (parsed && is_list) {
      parsed = PnItems(p, next, items, &item_count);
    } else if (parsed) {
      parsed = NoMore(p, next);
    }
    if (parsed && is_part) {
      encoded = PnPutBitmapPart(w, part, header, p->pn_chunks, count);
    } else if (parsed && is_list) {
      encoded = PnPutBitmapList(w, static_cast<uint16_t>(v[0]), static_cast<uint16_t>(v[1]), header,
                                p->pn_chunks, count, items, item_count);
    } else if (parsed) {
      encoded = PnPutBitmap(w, header, p->pn_chunks, count);
    }
  } else if (TokenIs(k, "pn-lines")) {
    parsed = PnLinesLine(p, w, &encoded);
  } else if (TokenIs(k, "pn-lines-short")) {
    parsed = PnLinesShortLine(p, w, &encoded);
  } else if (TokenIs(k, "pn-save-bits")) {
    parsed = PnSaveBitsLine(p, w, &encoded);
  } else if (TokenIs(k, "pn-restore-bits")) {
    Parts parts{};
    // A second argument means a new position. The flag is handed on together with x and y, because
    // 0:0 is a position too and cannot stand for none.
    const bool moved = p->line.count > 2;
    int32_t x = 0, y = 0;
    parsed = Number(p, 1, "handle", 0, 0xFFF, &v[0]) &&
             (!moved || (Split(p, 2, &parts) && PartNumber(p, parts, 0, "x", 0, 0x7FF, &x) &&
                         PartNumber(p, parts, 1, "y", 0, 0x3FF, &y) &&
                         (parts.count == 2 || Fail(p, "a position is X:Y")))) &&
             NoMore(p, 3);
    encoded = parsed && PnPutRestoreBits(w, static_cast<uint16_t>(v[0]), moved,
                                         static_cast<uint16_t>(x), static_cast<uint16_t>(y));
  } else if (TokenIs(k, "pn-pointer")) {
    parsed = PnPointerLine(p, &encoded);
  } else if (TokenIs(k, "pn-fills")) {
    parsed = PnBoxes(p, 1, boxes, &count);
    encoded = parsed && PnPutFills(w, boxes, count);
  } else if (TokenIs(k, "pn-text")) {
    PnRunHead run;
    parsed = PnTextArguments(p, &run, &count);
    encoded = parsed && PnPutGlyphRun(w, run, p->pn_glyphs, count);
  } else {
    return Fail(p, "unknown keyword '%.*s'", static_cast<int>(k.length), k.text);
  }
  if (!parsed) return false;
  if (!encoded)
    return Fail(p, "the order cannot be encoded (a value outside its form, or too much data)");
  // Recorded before data_length moves, so pn_start is the first byte of the batch's first order.
  // Later lines of the batch leave both values alone, and pn_line serves the error messages about
  // a missing pn-send.
  if (!p->pn_pending) {
    p->pn_pending = true;
    p->pn_start = p->out->data_length;
    p->pn_line = p->line.number;
  }
  p->out->data_length = w->length;
  return true;
}

bool IsPnLine(const Token& t) {
  // The prefix alone does not count; pn- without a name goes on to Step and is reported as an
  // unknown keyword.
  return !t.quoted && t.length > 3 && strncmp(t.text, "pn-", 3) == 0;
}

bool EndsSession(uint8_t kind) {
  // After one of these kinds ParseLine refuses every further step, display orders included. Blank
  // lines and comments may still follow.
  return kind == kTsStepTerminate || kind == kTsStepWaitTerminate || kind == kTsStepSilence ||
         kind == kTsStepReset || kind == kTsStepClose;
}

bool ParseLine(Parser* p, const char* text, uint32_t length) {
  if (!Tokenize(p, text, length)) return false;
  if (p->line.count == 0) return true;
  // Settings are looked at before the test for an ended session, so a setting that comes too late
  // gets the message about its place in the file.
  int setting = Setting(p);
  if (setting < 0) return false;
  if (setting > 0) return true;
  if (p->ended) return Fail(p, "no step can follow a step that ends the session");
  if (IsPnLine(p->line.tokens[0])) {
    p->steps_started = true;
    return PnLine(p);
  }
  if (p->pn_pending) return Fail(p, "the display orders of line %u wait for pn-send", p->pn_line);
  if (p->out->step_count == kTsMaxSteps) return Fail(p, "too many steps (at most %u)", kTsMaxSteps);
  // The next free step is filled in place and counted only at the end, so a line that fails adds
  // no step to the scenario.
  TsStep* step = &p->out->steps[p->out->step_count];
  *step = TsStep{};
  step->line = p->line.number;
  step->repeat = 1;
  // flood 100 beep 440 50 becomes a single step with repeat = 100, parsed from token 2 on. The
  // kind can only be checked after Step has run, because keywords such as scroll choose it from
  // their arguments. A pn- line cannot be flooded, since Step does not know those words.
  if (TokenIs(p->line.tokens[0], "flood")) {
    if (!Number(p, 1, "flood count", 1, kTsMaxFloodCount, &step->repeat)) return false;
    if (p->line.count < 3) return Fail(p, "flood needs a step to repeat");
    if (!Step(p, 2, step)) return false;
    if (!IsSendStep(step->kind)) return Fail(p, "only a step that sends can be flooded");
  } else if (!Step(p, 0, step)) {
    return false;
  }
  p->steps_started = true;
  if (EndsSession(step->kind)) p->ended = true;
  ++p->out->step_count;
  return true;
}

}  // namespace

const char* TsFieldName(uint8_t field) {
  // Searches the same table that expect uses. A number without a row gives null, so the result
  // needs a test before it is printed.
  for (const FieldName& f : kFields) {
    if (f.field == field) return f.name;
  }
  return nullptr;
}

bool TsFieldIsText(uint8_t field) {
  for (const FieldName& f : kFields) {
    if (f.field == field) return f.text;
  }
  return false;
}

void TsSettingsDefault(TsSettings* s) {
  *s = TsSettings{};
  s->protocol_version = 6;
  s->wd_version = 6;
  s->feature = true;
  s->reducer = true;
  s->auto_stop = true;
  // 30 seconds, used unless the scenario has a timeout line.
  s->timeout_ms = 30000;
}

bool TsScenarioParse(const char* text, uint32_t length, TsScenario* out, TsParseError* error) {
  // The parser's line state is large; it lives on the heap.
  Parser* p = new Parser{};
  p->out = out;
  p->error = error;
  // The order writer shares the data pool with the ordinary steps and gets its full size as the
  // limit. PnLine sets the writer's position before each order.
  PnWriterInit(&p->pn, out->data, kTsMaxData);
  *error = TsParseError{};
  // Only the settings and the two counts are reset. Steps and data beyond those counts may still
  // hold what an earlier parse left there.
  TsSettingsDefault(&out->settings);
  out->step_count = 0;
  out->data_length = 0;
  bool ok = true;
  if (text == nullptr && length != 0) {
    ok = Fail(p, "no text");
  } else if (length > kTsMaxScenarioText) {
    ok = Fail(p, "scenario larger than %u bytes", kTsMaxScenarioText);
  }
  uint32_t at = 0;
  uint32_t number = 0;
  while (ok && at < length) {
    uint32_t end = at;
    while (end < length && text[end] != '\n') ++end;
    uint32_t line_length = end - at;
    // Accepts files with CR LF line ends. One CR is dropped; a second one would become part of the
    // last word.
    if (line_length > 0 && text[at + line_length - 1] == '\r') --line_length;
    p->line.number = ++number;
    // Must come before ParseLine, because the buffer for decoded strings is filled without a check
    // of its own and depends on this limit.
    if (line_length > kTsMaxLineLength) {
      ok = Fail(p, "line longer than %u characters", kTsMaxLineLength);
    } else if (memchr(text + at, 0, line_length) != nullptr) {
      ok = Fail(p, "NUL byte in the line");
    } else {
      ok = ParseLine(p, text + at, line_length);
    }
    // Steps over the newline. After a last line without one, at becomes length + 1, which ends the
    // loop just as well.
    at = end + 1;
  }
  if (ok && p->pn_pending) {
    // Makes the error point at the first line of the orders that were never sent instead of the
    // last line of the file.
    p->line.number = p->pn_line;
    ok = Fail(p, "display orders without a pn-send");
  }
  delete p;
  return ok;
}

bool TsScenarioLoad(const char* path, TsScenario* out, TsParseError* error) {
  *error = TsParseError{};
  FILE* f = fopen(path, "rb");
  if (f == nullptr) {
    snprintf(error->message, sizeof error->message, "cannot open %s", path);
    return false;
  }
  char* text = new char[kTsMaxScenarioText + 1];
  // Asks for one byte more than the limit, so a file that is too large shows up as a length above
  // it, without a separate query for its size. The text gets no terminator, and the parser works
  // from the length alone.
  size_t length = fread(text, 1, kTsMaxScenarioText + 1, f);
  bool read_error = ferror(f) != 0;
  fclose(f);
  bool ok = false;
  if (read_error) {
    snprintf(error->message, sizeof error->message, "cannot read %s", path);
  } else if (length > kTsMaxScenarioText) {
    snprintf(error->message, sizeof error->message, "%s is larger than %u bytes", path,
             kTsMaxScenarioText);
  } else {
    ok = TsScenarioParse(text, static_cast<uint32_t>(length), out, error);
  }
  delete[] text;
  return ok;
}

// A 32-bit xorshift step, where the new state is also the result, so the same seed repeats the
// same sequence. The state must not be 0, because 0 would map to itself forever; a nonzero state
// never becomes 0. Starting from 1, the shifts give 0x2001, again 0x2001 and then 0x42021, which
// is 270369.
uint32_t TsRandomNext(uint32_t* state) {
  uint32_t x = *state;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  *state = x;
  return x;
}

uint32_t TsRandomDataState(uint32_t seed) {
  // Keeps the generator out of its dead state 0. As a result the seeds 0 and 1 give the same data.
  return seed != 0 ? seed : 1;
}

uint32_t TsRandomSizeState(uint32_t seed) {
  // The constant gives the write sizes another starting state than the data of the same seed, so
  // the two sequences do not run in step: seed 1 starts the sizes at 0x9E3779B8. A seed equal to
  // the constant would give 0 and is replaced by 1.
  const uint32_t state = seed ^ 0x9E3779B9u;
  return state != 0 ? state : 1;
}
