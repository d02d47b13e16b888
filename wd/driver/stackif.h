// The neighbours' records WSDRV uses: the engine's driver-information classes and WdOpenParams,
// the stack driver interface (OutBuf, PdUpperBinding, the PDINFO classes) and the reducer's
// ReducerApi with its helpers for the two ends of a connection.
#pragma once

#include "engine/drvinfo.h"
#include "engine/sesscore.h"
#include "pd/reducer.h"
#include "pd/stack.h"
