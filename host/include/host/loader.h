// The host's own module loader. The host cannot use the engine's VNTMODULE before the engine is
// loaded, so it loads the engine (SESSCORE.DDL) and its UI modules itself, on the host form of
// ModuleLink. The same two routines, HostLoadModule and HostUnloadModule, are handed to the UI
// modules in their attach record.
//
// A module image goes into DOS memory, or, when DOS has none left and the engine is loaded, into
// the engine's heap. The loader neither checks nor uses the resident size, does not shrink the
// block and keeps no list of loaded modules.
#pragma once

#include <cstdint>
#include <string>

#include "engine/status.h"
#include "host/host.h"

// The engine's module file.
inline constexpr char kHostEngineFileName[] = "SESSCORE.DDL";
// The connection manager's module file, in the program directory.
inline constexpr char kHostConnectionManagerFileName[] = "connmgr.ddl";
// The error-text module's file, in the program directory.
inline constexpr char kMsgTextFileName[] = "msgtext.ddl";

// Loads the module file at the DOS path `path` into `link` (the caller passes a zeroed record).
// 0, ERR_DDL_NOT_FOUND (the file cannot be opened or its header read), ERR_DDL_TOO_LARGE,
// ERR_NO_MEMORY, ERR_BAD_OVERLAY, ERR_DDL_PROC_NOT_FOUND (the image's entry leads to no
// module linked into the program), ERR_CORRUPTED_DDL (the module's data area does not fit the
// image), or the status of the module's load routine (the module is then unloaded again).
Status HostLoadModule(const char* path, ModuleLinkHost* link);

// Calls the module's unload routine when the link has one, with the link as argument, then gives
// the image memory back. The link's memory fields are cleared, so a second call does nothing.
// Always 0.
Status HostUnloadModule(ModuleLinkHost* link);

// Loads SESSCORE.DDL into `link` and keeps the engine's tables (HostEngine). `directory` is the
// folder to load it from (with or without a trailing backslash), or null for the program's own
// folder (from the program's path behind its environment strings). The link's DDL-directory
// field gets that folder without its trailing backslash. A missing or unreadable engine file is
// ERR_ENGINE_NOT_FOUND; other failures are HostLoadModule's.
Status HostLoadEngine(const char* directory, ModuleLinkHost* link);

// Unloads the engine loaded into `link` and forgets its tables. Always 0.
Status HostUnloadEngine(ModuleLinkHost* link);

// The engine's tables after HostLoadEngine (all null before and after the engine's run).
const HostEngineTables& HostEngine();

// Joins a directory and a file name with one separator: none is added when the directory is
// empty or already ends with '\', '/' or ':'.
std::string HostJoinPath(const char* directory, const char* name);

// Fills a UI module's attach-record head (zeroed first) from the context: the engine's tables,
// the host's log and profile tables, the engine procedures, the connection loader, the module
// loader and unloader, copies of the INI names and the logon block.
void HostFillAttachHead(const HostContext& context, UiAttachRecord* head);

// Runs one UI module for one use: load it from `path`, attach it with `record`, and when the
// attach returns 0 run and detach it; unload it. Returns the load status, ERR_BAD_PROC_INDEX
// for a module without the three UI procedures, or the attach status (a failing attach is
// logged through the record's log table).
Status HostRunUiModule(const char* path, const UiAttachRecord* record);

// Loads and runs the connection manager (connmgr.ddl in the program directory) with the head
// alone. Returns HostRunUiModule's status.
Status HostRunConnectionManager(const HostContext& context);
