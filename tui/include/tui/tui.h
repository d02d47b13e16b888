// The text-mode window toolkit, everything at once.
#pragma once

#include "tui/controls.h"
#include "tui/dialog.h"
#include "tui/frame.h"
#include "tui/menu.h"
#include "tui/msgbox.h"
#include "tui/screen.h"
#include "tui/window.h"
