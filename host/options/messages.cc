// The host's message table, the usage text and bounded console output.
#include <cstdarg>
#include <cstring>

#include "engine/format.h"
#include "engine/vntclib.h"
#include "host/options.h"
#include "machine/machine.h"

namespace {

// Lookup walks this table from the top and stops at id 0, so the closing row must stay last and no
// message can use id 0. Texts with conversions such as %d or %s serve as formats, and the caller's
// arguments must match them in order and type.
const HostMessageRow kMessages[] = {
    {0xC001, "FARSCOPE [name] [Options]\nOptions:\n"},
    {0xC002, "/?                  command line help"},
    {0xC003, "/v                  verbose information"},
    {0xC004, "/batch              batch option, do not echo progress output"},
    {0xC005, "/username:<name>    username to logon as"},
    {0xC006, "/domain:<domain>    domain from which to authenticate username"},
    {0xC007, "/password:<pw>      password for domain/username"},
    {0xC008, "/cmdline:<string>   command line to execute on logon"},
    {0xC009, "/workdir:<path>     default working directory on AppServer"},
    {0xC00A, "/clientname:<name>  client name (default in <boot-drive>:\\QMCNAME.INI)"},
    {0xC00B, "/logfile:<file>     event log file (default=[INI file setting])"},
    {0xC00C, "/inifarscope:<file> Vantar ZRA Client configuration file (def=farscope.ini)"},
    {0xC00D, "/inimodule:<file>   Protocol file (def=module.ini)"},
    {0xC00E, "/inimodem:<file>    Modem settings file (def=modem.ini)"},
    {0xC00F, "/iniappsrv:<file>   AppServer settings file (def=appsrv.ini)"},
    {0xC010, "/noumb              suppress use of UMB memory"},
    {0xC020, "Error (%d) opening event log file (%s) - event log disabled.\n"},
    {0xC021, "In config.sys, FILES= must be set to 30 or higher (currently set to %d).\n"},
    {0xC022,
     "There is not enough memory to complete the task.\nExit the Vantar ZRA client and free up "
     "addition memory.\n"},
    {0xC023, "Connecting to '%s' ...\n"},
    {0xC024, "Error %u"},
    {0xC025, "Could not find file '%s'\n"},
    {0, nullptr},
};

// Room for a message with a path of a few hundred characters; longer output is cut.
constexpr size_t kOutputSize = 1024;
// Counts the closing NUL, so a table text of more than 255 characters would be cut before it is
// formatted.
constexpr uint16_t kMessageSize = 256;

// Formats into a local buffer, then hands the result to the library one character at a time. The
// cast to uint8_t keeps characters above 127 from arriving as negative numbers. It uses up args,
// so a caller must not read them again afterwards.
int Emit(const VntClib* clib, const char* format, va_list args) {
  if (clib == nullptr || format == nullptr) return 0;
  char text[kOutputSize];
  int length = ClibFormat(text, sizeof text, format, args, machine::CurrentFarAddress);
  for (int i = 0; i < length; ++i) clib->ClibPutChar(static_cast<uint8_t>(text[i]));
  return length;
}

}  // namespace

const HostMessageRow* HostMessageTable() {
  return kMessages;
}

// An unknown id gives an empty string and 0, just like an empty text. The result is cut to fit and
// still ends in NUL: "Error %u" with size 8 becomes "Error %" and returns 7.
uint16_t HostGetMessage(uint16_t id, char* buffer, uint16_t size) {
  if (buffer == nullptr || size == 0) return 0;
  const char* text = "";
  for (const HostMessageRow* row = kMessages; row->id != 0; ++row) {
    if (row->id == id) {
      text = row->text;
      break;
    }
  }
  size_t length = std::strlen(text);
  if (length >= size) length = size - 1u;
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
  return static_cast<uint16_t>(length);
}

int HostPrintf(const VntClib* clib, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int length = Emit(clib, format, args);
  va_end(args);
  return length;
}

// id is unsigned rather than uint16_t because va_start needs a last named parameter whose type
// default promotion leaves alone.
int HostPrintMessage(const VntClib* clib, unsigned id, ...) {
  char format[kMessageSize];
  HostGetMessage(static_cast<uint16_t>(id), format, sizeof format);
  va_list args;
  va_start(args, id);
  int length = Emit(clib, format, args);
  va_end(args);
  return length;
}

void HostShowUsage(const VntClib* clib) {
  // The head is its own format (it holds no conversions), so its "\n" become CR LF.
  HostPrintMessage(clib, kHostMsgUsage);
  char text[kMessageSize];
  for (uint16_t id = kHostMsgUsageFirst; id <= kHostMsgUsageLast; ++id) {
    // The usage ids must run without gaps, since an id with no row would print as an indented
    // blank line. The text goes through %s, so a percent sign in it would print as it stands.
    HostGetMessage(id, text, sizeof text);
    HostPrintf(clib, "  %s\n", text);
  }
}
