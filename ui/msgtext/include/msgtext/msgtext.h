// MSGTEXT.DDL, the error-text module: it turns a status or error code into the sentence the user
// sees. It is attached with a MsgTextAttachRecord (host/host.h), run once and unloaded. Two codes
// get a composed text: ERR_PD_ERROR shows the failing driver's own message, and
// ERR_TRANSPORT_NOT_AVAILABLE names the entry's transport. Every other code is looked up in the
// table; a code without a row gives the empty text, and the caller shows its own fallback.
#pragma once

#include <cstdint>
#include <span>

#include "machine/overlay.h"

struct MsgTextRow {
  uint16_t code;
  const char* text;  // may be empty
};

// The table, in the order it is searched (ascending codes).
std::span<const MsgTextRow> MsgTextTable();

const machine::ModuleDescriptor* MsgTextModule();  // "MSGTEXT"
