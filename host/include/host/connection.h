// The host's connection loader and batch connect.
//
// HostLoadConnection turns one connection entry into a running driver set: it merges everything
// the drivers of that connection may read (the entry, the client settings, the device and driver
// sections of APPSRV.INI, FARSCOPE.INI and MODULE.INI, the caller's overrides) into one
// MemIniImage, hands it to the engine with EngApplySettings, and then loads the drivers through
// the engine: the transport, the protocol drivers both the WinStation driver and the transport
// support and the entry switches on, the WinStation driver, and the virtual drivers the
// configuration allows, as long as the heap keeps LowMemReserve bytes free.
//
// HostBatchConnect is the connection without the connection manager: open a session, load the
// connection with the command line's logon values and the dial string, connect, let the engine
// run the session, and report the first failure as text.
//
// The tables and settings both use are attached once (HostConnectionAttach) by the host program
// after the engine is loaded; the procedures keep no other state between calls.
#pragma once

#include <cstdint>

#include "engine/status.h"

struct HostContext;
struct HostIniFileNames;
struct HostLogonBlock;

// Takes a copy of the host's context (null detaches): the engine's tables, the host's log and
// profile tables, the client name and the /batch flag. What it points to must outlive the
// attachment.
void HostConnectionAttach(const HostContext* context);

// One override: becomes a "key=value" line of the image's [Server] section, in front of the
// entry's own keys. An array ends with a pair whose key is null; a pair with a null or empty value
// is skipped.
struct HostConnectionOverride {
  const char* key;
  const char* value;
};

// Loads the connection `entry` of APPSRV.INI (the engine session `handle` is open). On failure
// everything loaded is unloaded again; ERR_NO_MEMORY is reported as ERR_MEMORY_SOUND_VESA,
// ERR_MEMORY_SOUND, ERR_MEMORY_VESA or ERR_MEMORY_OTHER by the virtual drivers configured so far.
// `modem_ini` is not read.
Status HostLoadConnection(uint16_t handle, const char* entry,
                          const HostConnectionOverride* overrides, const char* appsrv_ini,
                          const char* module_ini, const char* modem_ini, const char* farscope_ini);

// Builds the connection image of `entry` (whose transport is `transport`) and hands it to the
// engine (EngApplySettings); the result is the engine's status or the failure of a build step.
Status HostBuildConnectionImage(uint16_t handle, const char* entry, const char* transport,
                                const HostConnectionOverride* overrides, const char* appsrv_ini,
                                const char* farscope_ini, const char* module_ini);

// ----- Section bodies and the image under construction.

// A section body: NUL-terminated "key=value" lines and a closing NUL, in one VNTCLIB heap block.
struct HostBlock {
  char* data;       // null: no block
  uint32_t length;  // bytes through the closing NUL (1 for an empty body)
};

// One section of an image under construction: its name and its body.
struct HostImageSection {
  HostImageSection* next;
  char* name;
  HostBlock body;
};

// An image under construction: its sections, front first. The first section put into an image
// stays its last one. `size` is the size of the encoded image (0 while it has no section).
struct HostImage {
  HostImageSection* first;
  uint32_t size;
};

// An empty body; false when the heap has no room.
bool HostBlockEmpty(HostBlock* block);
void HostBlockFree(HostBlock* block);
void HostImageFree(HostImage* image);

// A copy of `a` followed by every line of `b` whose key `a` does not hold (keys compare without
// case). ERR_COMBINE_ENTRIES when the heap has no room; `result` is then empty.
Status CombinePrivateProfileEntries(const HostBlock* a, const HostBlock* b, HostBlock* result);
// `body` with the line of `key` (the first one) replaced by "key=value", or that line added at its
// end. ERR_ADD_ENTRY_SECTION when the heap has no room; `body` is then unchanged.
Status AddEntrySection(HostBlock* body, const char* key, const char* value);
// Makes a section named `name` of `body`, which it takes over (on success `body` is left empty).
// ERR_ADD_HEADER_SECTION when the heap has no room or the name cannot head a section (it holds
// ']'); `body` then stays the caller's.
Status AddHeaderSection(HostBlock* body, const char* name, HostImageSection** section);
// Puts `section` in front of `image`, which takes it over. ERR_CONCAT_SECTIONS when the image
// would grow beyond 65,535 bytes; the section then stays the caller's.
Status ConcatSections(HostImage* image, HostImageSection* section);
// The encoded MemIniImage (engine/memimage.h), in a VNTCLIB heap block the caller frees.
// ERR_NO_MEMORY, or ERR_CONCAT_SECTIONS when the format cannot carry the image.
Status HostImageEncode(const HostImage* image, char** bytes, uint32_t* size);

// The override keys: the lines of the image's [Farscope] and [Server] sections, in that order.
// A section read into the image takes the first of their values for a key they hold.
struct HostOverrideKeys {
  const HostBlock* blocks[2];
  uint16_t count;
};

// Reads `section` of `file` into `body`: each line split at its first '=', key and value trimmed,
// a key the override keys hold (may be null) taking their value. A missing section gives an empty
// body and ERR_MISSING_SECTION (an empty one gives 0); ERR_NO_MEMORY; ERR_CONCAT_SECTIONS for a
// section too large for any image. A line whose key begins with '[' cannot stand in an image (it
// would end the section for every reader) and is left out.
Status HostReadSection(const char* file, const char* section, const HostOverrideKeys* keys,
                       HostBlock* body);
// As HostReadSection, a missing section giving an empty body and 0.
Status HostReadSectionOrEmpty(const char* file, const char* section, const HostOverrideKeys* keys,
                              HostBlock* body);

// ----- Batch connect.

// Connects to `entry` without the connection manager and runs the session until it ends. The
// result is the status of the first failure: of opening the session, loading the connection,
// connecting, or the error (or modem failure) that ended the running session; 0 otherwise.
Status HostBatchConnect(const char* entry, const HostIniFileNames* ini_names,
                        const HostLogonBlock* logon);
// The host program's call: attaches `context` (HostConnectionAttach) and connects to its entry
// with its INI names and logon block.
Status HostBatchConnect(const HostContext& context);

// The status callback of the batch session (EngSessionOpenRecord): 0.
uint16_t HostBatchStatus(uint16_t handle, uint16_t code, uint16_t reserved1, uint16_t reserved2);

// The TTY receive hook during dial-up: echoes the received bytes to the console (unless /batch),
// printable characters, CR, LF, backspace and tab only.
void HostTtyEcho(const uint8_t* data, uint16_t length);

// The text of a status code, also written to the event log: for ERR_PD_ERROR the failing driver's
// own text with its name and number, else "Error %u". The text lives in the host's error-text
// buffer until the next call.
const char* HostShowError(uint16_t code);
