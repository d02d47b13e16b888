// VNTTIMER: routines run on every timer tick. The engine takes the timer interrupt (int 8) at
// start-up; on each tick its handler counts the tick, runs every hook in list order (unless the
// handler is already running or the hook list is being changed) and then chains to the previous
// int 8 handler, which sends the end of interrupt.
//
// A hook is a far procedure without arguments. It runs at interrupt level with interrupts
// enabled: it must not call DOS and hands data to the main line only through flags and small
// copies.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/status.h"
#include "engine/vntclib.h"

struct VntTimer {
  // Adds a routine to the tick hooks (a routine already listed is not added twice): 0, or
  // ERR_NO_MEMORY, or ERR_INVALID_REQUEST for a null routine.
  Status (*TimerAddHook)(ClibHookProc routine);  // 0
  // Removes the routine (every hook when null): 0.
  Status (*TimerRemoveHook)(ClibHookProc routine);  // 1
};
static_assert(sizeof(VntTimer) == 2 * sizeof(void*));

// The timer library. Its state (hook list, tick count, the flags, the previous vector) lives in
// storage the engine provides.
struct TimerState;
size_t TimerStateSize();

// Builds the library in `storage` (TimerStateSize() bytes, pointer-aligned) and takes the int 8
// vector with interrupts disabled, keeping the previous one. Hook nodes come from `clib`'s heap.
// 0, or ERR_NULL_POINTER when `storage` or `clib` is null.
Status TimerInit(void* storage, const VntClib* clib);
// Frees the hooks and gives the int 8 vector back.
void TimerShutdown();
// The table of the library built last.
const VntTimer* TimerTable();
// Timer interrupts counted since TimerInit (the 32-bit count, wrapping).
uint32_t TimerTickCount();
