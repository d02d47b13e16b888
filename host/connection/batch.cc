// The batch connect: a connection without the connection manager. It opens an engine session,
// loads the connection with the command line's logon values and the dial string, connects, lets
// the engine run the session, echoes the dial-up dialogue, and reports the first failure as text
// (on the console unless /batch, and in the event log).
//
// The run's result is the status of the first failure, also when that failure ended a running
// session (an error, a modem failure, the redials used up): the caller's exit status then tells
// the failure as it tells a failure to connect. A session the client itself broke off is ended
// here, since the engine's loop would otherwise wait for a disconnect that nobody else makes.
#include <cstring>
#include <string>

#include "engine/format.h"
#include "engine/sesscore.h"
#include "engine/vntclib.h"
#include "engine/vntkbd.h"
#include "engine/vntvideo.h"
#include "host/host.h"
#include "host/loader.h"
#include "host/options.h"
#include "host/vntlog.h"
#include "host/vntprofile.h"
#include "internal.h"

using hostconn::CopyBounded;
using hostconn::Env;
using hostconn::SameName;

namespace {

// Room for the text of any code: a driver's text of up to 255 characters with its name and code.
constexpr uint32_t kErrorTextSize = 320;
static_assert(kErrorTextSize >= kMsgTextBufferSize);
// The longest dial string the dialer is given.
constexpr uint32_t kDialStringMax = 64;
constexpr uint32_t kTextSize = 256;
constexpr uint16_t kEscape = 27;

struct BatchState {
  uint16_t handle;
  const char* entry;
  const HostIniFileNames* ini_names;
  const HostLogonBlock* logon;
  bool connected_logged;   // "CONNECTED" was logged and "DISCONNECTED" is due
  bool dialup_started;     // the first ENG_EVENT_MODEM_INITIALIZING was seen
  bool dialup_display;     // the TTY receive hook echoes the dial-up dialogue
  Status session_failure;  // the first code that ended the running session as a failure
  const char* last_error;  // the text of the first failure, or null
};

BatchState g_batch{};
char g_error_text[kErrorTextSize];

void Log(uint32_t event, const char* format, const char* text) {
  const VntLog* log = Env().log;
  if (log != nullptr) log->LogPrintf(kLogClassNormal, event, format, text);
}

void EndDialupDisplay() {
  if (!g_batch.dialup_display) return;
  g_batch.dialup_display = false;
  Env().engine->EngSetInformation(g_batch.handle, kEngClearReceiveHook, nullptr, 0);
}

// Ends the session. A failure (an error or a modem failure) is kept with its text, the first one
// only; the hotkeys and the ends the user or the client chose pass 0.
void EndSession(Status code) {
  if (code != 0 && g_batch.session_failure == 0) {
    g_batch.session_failure = code;
    g_batch.last_error = HostShowError(code);
  }
  Env().engine->EngDisconnect(g_batch.handle);
  if (g_batch.connected_logged) {
    Log(kLogEventConnect, "DISCONNECTED from '%s'", g_batch.entry);
    g_batch.connected_logged = false;
  }
}

bool IsModemFailure(uint16_t code) {
  return code == ENG_EVENT_MODEM_NO_RESPONSE || code == ENG_EVENT_MODEM_ERROR ||
         code == ENG_EVENT_NO_DIAL_TONE || code == ENG_EVENT_VOICE_DETECTED ||
         code == ENG_EVENT_OUT_OF_RETRIES;
}

// The dial string: the current dialing prefix's text (none for "No Prefix"), then the entry's
// PhoneNumber. ERR_INVALID_PARAMETER when it is longer than the dialer takes: a number is never
// dialled cut.
Status DialString(const char* entry, const char* appsrv_ini, char* out, uint32_t size) {
  const VntProfile* profile = Env().profile;
  char current[kTextSize];
  char prefix[kTextSize];
  char number[kTextSize];
  profile->ProfileGetString("Farscope", "Current Dialing Prefix", "", current, sizeof(current),
                            appsrv_ini);
  profile->ProfileGetString("Dialing Prefixes", current, "", prefix, sizeof(prefix), appsrv_ini);
  if (SameName(current, "No Prefix") || SameName(prefix, "No Prefix")) prefix[0] = '\0';
  profile->ProfileGetString(entry, "PhoneNumber", "", number, sizeof(number), appsrv_ini);
  const size_t length = strlen(prefix) + strlen(number);
  if (length > kDialStringMax || length >= size) {
    const VntLog* log = Env().log;
    if (log != nullptr) {
      log->LogPrintf(kLogClassNormal, kLogEventErrors,
                     "Dial string for '%s' is %u characters long, more than %u", entry,
                     static_cast<unsigned>(length), static_cast<unsigned>(kDialStringMax));
    }
    return ERR_INVALID_PARAMETER;
  }
  CopyBounded(out, size, prefix);
  strcat(out, number);
  return STATUS_SUCCESS;
}

const char* Text(const char* text) {
  return text != nullptr ? text : "";
}

}  // namespace

const char* HostShowError(uint16_t code) {
  g_error_text[0] = '\0';
  const hostconn::Tables& env = Env();
  // The error-text module, from the program directory, for this one text.
  Status shown = ERR_DDL_NOT_FOUND;
  if (env.attached && g_batch.ini_names != nullptr &&
      g_batch.ini_names->program_directory != nullptr) {
    const std::string path = HostJoinPath(g_batch.ini_names->program_directory, kMsgTextFileName);
    MsgTextAttachRecord record;
    HostContext context = env.context;
    context.ini_names = *g_batch.ini_names;
    if (g_batch.logon != nullptr) context.logon = *g_batch.logon;
    HostFillAttachHead(context, &record.head);
    record.code = code;
    record.text = g_error_text;
    record.session = g_batch.handle;
    record.entry_name = g_batch.entry;
    record.appsrv_ini = g_batch.ini_names->appsrv_ini;
    shown = HostRunUiModule(path.c_str(), &record.head);
  }
  // Without the module, a driver's own text with its name and number.
  if (shown != STATUS_SUCCESS && code == ERR_PD_ERROR && env.engine != nullptr) {
    EngDriverError error{};
    if (env.engine->EngQueryInformation(g_batch.handle, kEngQueryDriverError, &error,
                                        sizeof(error)) == STATUS_SUCCESS) {
      // The record comes from a driver: its strings are ended here whatever it holds.
      error.driver_name[sizeof(error.driver_name) - 1] = '\0';
      error.text[sizeof(error.text) - 1] = '\0';
      ClibFormatTo(g_error_text, sizeof(g_error_text), "%s (%s %u)", error.text, error.driver_name,
                   static_cast<unsigned>(error.code));
    }
  }
  g_error_text[sizeof(g_error_text) - 1] = '\0';
  if (g_error_text[0] == '\0') {
    char format[32];
    HostGetMessage(kHostMsgError, format, sizeof(format));
    ClibFormatTo(g_error_text, sizeof(g_error_text), format, static_cast<unsigned>(code));
  }
  Log(kLogEventErrors, "%s", g_error_text);
  return g_error_text;
}

void HostTtyEcho(const uint8_t* data, uint16_t length) {
  const hostconn::Tables& env = Env();
  if (env.batch != 0 || env.clib == nullptr || data == nullptr) return;
  for (uint16_t i = 0; i < length; ++i) {
    const uint8_t c = data[i];
    // What a server or a modem sends is shown as text only: no control sequence reaches the
    // screen or the terminal behind it.
    if ((c >= 0x20 && c < 0x7F) || c == '\r' || c == '\n' || c == '\b' || c == '\t') {
      env.clib->ClibPutChar(c);
    }
  }
}

uint16_t HostBatchStatus(uint16_t handle, uint16_t code, uint16_t /*reserved1*/,
                         uint16_t /*reserved2*/) {
  const hostconn::Tables& env = Env();
  g_batch.handle = handle;
  switch (code) {
    case ENG_EVENT_NONE:
    case ENG_EVENT_IDLE:
      break;
    case ENG_EVENT_CONNECTED:
      if (!g_batch.connected_logged) {
        Log(kLogEventConnect, "CONNECTED to '%s'", g_batch.entry);
        g_batch.connected_logged = true;
      }
      break;
    case ENG_EVENT_MODEM_INITIALIZING:
      if (!g_batch.dialup_started) {
        g_batch.dialup_started = true;
        // The routine's address itself is the class's data.
        EngReceiveHook hook = HostTtyEcho;
        env.engine->EngSetInformation(handle, kEngSetReceiveHook, reinterpret_cast<void*>(hook),
                                      sizeof(hook));
        env.kbd->KbdSetMode(kKbdModeCharacters);
        g_batch.dialup_display = true;
      }
      break;
    case ENG_EVENT_MODEM_DIALING:
    case ENG_EVENT_MODEM_WAITING:
    case ENG_EVENT_REDIAL_WAIT:
    case ENG_EVENT_BUSY:
    case ENG_EVENT_REDIALING: {
      uint16_t character = 0;
      uint16_t shift = 0;
      const Status read = env.kbd->KbdReadChar(&character, &shift);
      if ((read == STATUS_SUCCESS && character == kEscape) || read == ENG_EVENT_HOTKEY1 ||
          read == ENG_EVENT_HOTKEY2) {
        EndSession(0);
      }
      break;
    }
    case ENG_EVENT_TERMINATE_CALL:
      EndDialupDisplay();
      EndSession(0);
      break;
    case ENG_EVENT_TTY_CONNECTED:
    case ENG_EVENT_SESSION_READY:
      EndDialupDisplay();
      break;
    case ENG_EVENT_BROKEN_BY_CLIENT:
    case ENG_EVENT_RECONNECTING:
    case ENG_EVENT_HOTKEY1:
    case ENG_EVENT_HOTKEY2:
    case ENG_EVENT_HOTKEY3:
      EndSession(0);
      break;
    default:
      if (code >= 1000 || IsModemFailure(code)) EndSession(code);
      break;
  }
  return 0;
}

Status HostBatchConnect(const char* entry, const HostIniFileNames* ini_names,
                        const HostLogonBlock* logon) {
  const hostconn::Tables& env = Env();
  if (env.engine == nullptr || env.clib == nullptr || env.profile == nullptr ||
      env.kbd == nullptr || env.video == nullptr || entry == nullptr || ini_names == nullptr ||
      logon == nullptr) {
    return ERR_NULL_POINTER;
  }
  g_batch = BatchState{};
  g_batch.entry = entry;
  g_batch.ini_names = ini_names;
  g_batch.logon = logon;
  Status result = STATUS_SUCCESS;
  uint16_t handle = 0;
  // 1. The session.
  EngSessionOpenRecord record{};
  record.version = kEngSessionVersion;
  record.status_callback = HostBatchStatus;
  record.client_name = logon->client_name;
  record.poll_hook = nullptr;
  Status status = env.engine->EngOpenSession(&record, &handle);
  if (status != STATUS_SUCCESS) {
    result = status;
    g_batch.last_error = HostShowError(status);
  } else {
    g_batch.handle = handle;
    // 2. Progress.
    if (env.batch == 0) HostPrintMessage(env.clib, kHostMsgConnecting, entry);
    // 3. The INI files are read afresh.
    env.profile->ProfileFlushAll();
    // 4, 5. The dial string and the encryption level's driver.
    char dial[kDialStringMax + 1];
    status = DialString(entry, ini_names->appsrv_ini, dial, sizeof(dial));
    char level[kTextSize];
    char level_driver[kTextSize];
    env.profile->ProfileGetString(entry, "EncryptionLevelSession", "Basic", level, sizeof(level),
                                  ini_names->appsrv_ini);
    env.profile->ProfileGetString("EncryptionLevelSession", level, "", level_driver,
                                  sizeof(level_driver), ini_names->module_ini);
    // 6. The connection.
    if (status == STATUS_SUCCESS) {
      const HostConnectionOverride overrides[] = {
          {"Username", Text(logon->user_name)},
          {"Domain", Text(logon->domain)},
          {"Password", Text(logon->password)},
          {"EncryptionDLL", level_driver},
          {"InitialProgram", Text(logon->initial_program)},
          {"WorkDirectory", Text(logon->work_directory)},
          {"PhoneNumber", dial},
          {nullptr, nullptr},
      };
      status =
          HostLoadConnection(handle, entry, overrides, ini_names->appsrv_ini, ini_names->module_ini,
                             ini_names->modem_ini, ini_names->farscope_ini);
    }
    if (status != STATUS_SUCCESS) {
      result = status;
      g_batch.last_error = HostShowError(status);
    } else {
      // 7. Connect and run.
      VideoModeInfo saved{};
      saved.size = kVideoModeInfoSize;
      env.video->VideoGetMode(&saved);
      status = env.engine->EngConnect(handle);
      if (status != STATUS_SUCCESS) {
        Log(kLogEventErrors, "Error Connecting to '%s'", entry);
        result = status;
        g_batch.last_error = HostShowError(status);
      } else {
        env.engine->EngRun(handle);
        env.clib->ClibHeapReport();
        result = g_batch.session_failure;
      }
      // 8. The drivers go, the screen mode comes back.
      env.engine->EngUnloadDrivers(handle);
      VideoModeInfo now{};
      now.size = kVideoModeInfoSize;
      env.video->VideoGetMode(&now);
      if (memcmp(&now, &saved, sizeof(now)) != 0) env.video->VideoSetMode(&saved);
    }
    // 9.
    env.engine->EngCloseSession(handle);
  }
  // 10. The failure, as text.
  if (env.batch == 0 && g_batch.last_error != nullptr) {
    HostPrintf(env.clib, "%s\n", g_batch.last_error);
  }
  g_batch.entry = nullptr;
  g_batch.ini_names = nullptr;
  g_batch.logon = nullptr;
  return result;
}

Status HostBatchConnect(const HostContext& context) {
  HostConnectionAttach(&context);
  return HostBatchConnect(context.entry_name, &context.ini_names, &context.logon);
}
