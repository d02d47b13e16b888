// What the pieces of the connection loader share: the attached tables, heap blocks of any size,
// a growing byte buffer, and the key and name rules of the INI files.
#pragma once

#include <cstdint>

#include "host/connection.h"
#include "host/host.h"

struct EngProcedureTable;
struct VntClib;
struct VntKbd;
struct VntLog;
struct VntProfile;
struct VntVideo;

namespace hostconn {

// The tables and settings of the run, taken from the host's context (HostConnectionAttach).
struct Tables {
  const EngProcedureTable* engine;
  const VntClib* clib;
  const VntProfile* profile;
  const VntLog* log;  // may be null: no lines
  const VntKbd* kbd;
  const VntVideo* video;
  const char* client_name;
  uint16_t batch;       // /batch: no progress output on the console
  HostContext context;  // the whole context, for the attach record of a UI module
  bool attached;        // `context` holds the host's
};
const Tables& Env();

// Heap blocks through the attached VNTCLIB: near blocks up to 65,535 bytes, far ones beyond.
void* Allocate(uint32_t size);
void Free(void* block);

// A byte buffer that grows in 1024-byte steps.
struct Bytes {
  char* data = nullptr;
  uint32_t size = 0;
  uint32_t used = 0;
};
bool Append(Bytes* b, const char* text, uint32_t length);
bool AppendString(Bytes* b, const char* text);  // with its NUL
void Release(Bytes* b);
// Turns `b` into a block (b->used bytes, which must end with the closing NUL) and empties `b`.
void ToBlock(Bytes* b, HostBlock* block);

char Fold(char c);
bool SameName(const char* a, const char* b);  // without regard to case
// Whether `text` begins with `prefix`, without regard to case.
bool StartsWith(const char* text, const char* prefix);
bool IsBlank(char c);  // blank or tab

// The key of a body line: the text before its first '=' without blanks and tabs around it.
void LineKey(const char* line, const char** key, uint32_t* length);
// Whether the key of `line` is `key` (without regard to case).
bool LineHasKey(const char* line, const char* key, uint32_t key_length);
// The value of the first line of `body` whose key is `key`, or null.
const char* BlockValue(const HostBlock* body, const char* key, uint32_t key_length);

// Bounded copy with a NUL; returns the characters stored.
uint32_t CopyBounded(char* buffer, uint32_t size, const char* text);

}  // namespace hostconn

namespace hostconn {

// The engine procedures the loader and the batch connect call, through the attached
// EngProcedureTable (engine_calls.cc). A driver load names the file and the block the engine
// hands the driver (the image for EngApplySettings, an empty fallback block for the drivers).
Status EngineApplySettings(uint16_t handle, const char* image);
Status EngineLoadPd(uint16_t handle, const char* file);
Status EngineLoadWd(uint16_t handle, const char* file);
Status EngineLoadVd(uint16_t handle, const char* file);
Status EngineUnloadDrivers(uint16_t handle);

}  // namespace hostconn
