// VNTMODULE: the engine's module loader. A caller loads a module file with ModuleLoad, calls its
// procedures with ModuleCallProc and unloads it with ModuleUnload; modules never call each other
// by name. The loader keeps the list of loaded modules (newest first), which ModuleList copies
// out as 47-byte records.
//
// A module file is an MZ file whose image the machine places in the arena (load-overlay); the
// call to the image's entry reaches the module's load routine, which is linked into the program
// and registered under the identity the file carries (machine/overlay.h, engine/modfile.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/status.h"

namespace machine {
class Arena;
}

struct VntClib;
struct VntKbd;
struct VntLog;
struct VntMemIni;
struct VntModule;
struct VntMouse;
struct VntVideo;
struct VntXms;

// A module procedure: the module's instance first, then the caller's argument.
using ModuleProc = Status (*)(void* instance, void* argument);

// The record through which a module is loaded and called (the list form); the caller owns it.
struct ModuleLink {
  uint16_t load_segment;         // loader: paragraph at which the image lies
  uint16_t resident_paras;       // load routine: paragraphs the module needs from load_segment
  uint16_t proc_count;           // module's procedure 0: slots in its procedure table
  const ModuleProc* procedures;  // module's procedure 0
  void* instance;                // module's procedure 0: passed first to every procedure
  void* heap_block;              // loader: the heap block holding the image, or null
  char file_name[13];            // loader: base name of the module file, NUL-padded
  uint16_t file_date;            // loader: DOS date of the file
  uint16_t file_time;            // loader: DOS time of the file
  uint32_t file_size;            // loader: size of the file in bytes
  ModuleLink* next;              // loader: next loaded-module list entry (null in a caller's link)
  uint8_t reserved[4];
};

// Procedure `index` of `link`'s table, or null when the link has no table, the index is past
// its count or the slot is empty. Every call through a procedure table is checked by this first.
inline ModuleProc ModuleProcAt(const ModuleLink* link, uint16_t index) {
  if (link == nullptr || link->procedures == nullptr || index >= link->proc_count) return nullptr;
  return link->procedures[index];
}

// The host form: the six head fields, then the tables the host's loader passes in and gets out.
struct ModuleLinkHost {
  uint16_t load_segment;
  uint16_t resident_paras;
  uint16_t proc_count;
  const void* procedures;  // EngProcedureTable or UiProcTable
  void* instance;
  void* heap_block;
  const char* ddl_directory;  // in: the program directory without its trailing backslash
  const VntClib* clib;        // out (the engine's tables)
  const VntVideo* video;
  const VntKbd* kbd;
  const VntMouse* mouse;
  const VntXms* xms;
  const VntMemIni* memini;
  const VntModule* module;
  const VntLog* log;                       // in: the host's log table, or null
  Status (*unload)(ModuleLinkHost* link);  // out: the module's unload routine, or null
};

struct VntModule {
  // Loads the module file at `path` (a DOS path; '/' separators are read as '\') into `link`.
  // 0, ERR_DDL_NOT_FOUND, ERR_DDL_TOO_LARGE, ERR_NO_MEMORY, ERR_BAD_OVERLAY, ERR_CORRUPTED_DDL,
  // ERR_DDL_PROC_NOT_FOUND (the image's entry leads to no registered module), or the status of
  // the module's own load procedure.
  Status (*ModuleLoad)(const char* path, ModuleLink* link);  // 0
  // Calls the module's procedure 1 with the link, gives the image memory back and removes the
  // link's list entry: always 0.
  Status (*ModuleUnload)(ModuleLink* link);  // 1
  // Copies the list, newest first, as 47-byte records. The bytes needed go to `needed` (may be
  // null). ERR_BUFFER_TOO_SMALL when `buffer` is null or smaller than that.
  Status (*ModuleList)(void* buffer, uint16_t size, uint16_t* needed);  // 2
  // Calls procedure `index` with (instance, argument): its status, or ERR_BAD_PROC_INDEX when
  // the link holds no such procedure.
  Status (*ModuleCallProc)(ModuleLink* link, uint16_t index, void* argument);  // 3
};
static_assert(sizeof(VntModule) == 4 * sizeof(void*));

// The 47-byte record of one list entry: load segment, resident size, procedure count (16 bits
// each), procedure table, instance and heap block (far pointers), file name (13 bytes), file
// date, file time (16 bits each), file size (32 bits), next (far pointer), 4 reserved zero bytes.
// Little-endian; a far pointer is its offset word, then its segment word. A pointer into the
// arena is written as its (normalised) segment:offset; any other pointer as an opaque non-zero
// handle that nothing follows; null as 0.
inline constexpr uint16_t kModuleListEntrySize = 47;
void ModuleListEntryEncode(const machine::Arena& arena, const ModuleLink& link,
                           uint8_t out[kModuleListEntrySize]);

// The library's state (the C library and XMS tables, the UMB-use word, the loaded-module list)
// lives in storage the engine provides.
struct ModuleState;
size_t ModuleStateSize();

// Builds the library in `storage` (ModuleStateSize() bytes, pointer-aligned) over `clib` and
// `xms` (may be null: no XMS upper memory). `umb_use_flag` is the engine's UMB-use word (may be
// null: treated as zero); while it is non-zero upper memory is not linked into the DOS chain.
// ERR_NULL_POINTER when `storage` or `clib` is null.
Status ModuleInit(void* storage, const VntClib* clib, const VntXms* xms,
                  const uint16_t* umb_use_flag);
// Frees the list entries and ends the library.
void ModuleShutdown();
// The table of the library built last.
const VntModule* ModuleTable();
// Puts a copy of `link` at the head of the loaded-module list (the engine's own entry is made so
// at start-up): 0 or ERR_NO_MEMORY.
Status ModuleListAdd(const ModuleLink& link);
