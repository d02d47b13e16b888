// What the engine's source files share.
#pragma once

#include <cstdint>

#include "engine/sesscore.h"

namespace sesscore {

// The engine's state (the engine's data segment): set by the load routine.
extern EngState* g_engine;

inline constexpr uint16_t kClientModuleProcs = 5;
inline constexpr uint16_t kMaxChannels = 32;  // the channel mask has 32 bits

// Logs an error line through the engine's log.
void LogError(const EngState* st, const char* format, ...);

// Loads the bare file `name` from the module directory into `link`. A name with a path
// separator or a drive is refused (ERR_DDL_NOT_FOUND).
Status LoadDriverFile(EngState* st, const char* name, ModuleLink* link);
bool IsBareFileName(const char* name);

// Query (procedure 6) and set (procedure 7) information of the WinStation driver:
// ERR_NO_WD_LOADED without one.
Status WdQuery(EngState* st, uint16_t info_class, void* buffer, uint16_t size,
               uint16_t* length = nullptr);
Status WdSet(EngState* st, uint16_t info_class, void* buffer, uint16_t size);

// Input to the session on and off (state bit kEngInputOn).
void InputOn(EngState* st);
void InputOff(EngState* st);

// The channel table's size in bytes, as handed to the WinStation driver.
uint16_t ChannelTableBytes(const EngState* st);

// The procedures of the engine's table and the routines it hands out.
Status EngLoad(ModuleLinkHost* link);
Status EngUnloadDrivers(uint16_t handle);
Status EngOpenSession(const EngSessionOpenRecord* record, uint16_t* handle);
Status EngCloseSession(uint16_t handle);
Status EngLoadWd(uint16_t handle, EngDriverLoadRecord* record);
Status EngLoadPd(uint16_t handle, EngDriverLoadRecord* record);
Status EngQueryInformation(uint16_t handle, uint16_t info_class, void* buffer, uint16_t size);
Status EngSetInformation(uint16_t handle, uint16_t info_class, void* data, uint16_t size);
Status EngLoadVd(uint16_t handle, EngDriverLoadRecord* record);
Status EngApplySettings(uint16_t handle, EngDriverLoadRecord* record);
Status EngConnect(uint16_t handle);
Status EngDisconnect(uint16_t handle);
Status EngPoll(uint16_t handle);
Status EngRun(uint16_t handle);
uint16_t EngDispatchEvent(uint16_t handle, uint16_t code);

// The client module: its procedure table (5 slots) and the open the engine calls directly.
extern const ModuleProc kClientModuleTable[kClientModuleProcs];
Status EngClientModuleLoad(void* instance, void* link);
Status EngClientModuleOpen(void* instance, void* record);
// Frees what the client module holds (the record, the script names).
void ClientModuleRelease(EngState* st);
void ReleaseScriptNames(EngState* st);

}  // namespace sesscore
