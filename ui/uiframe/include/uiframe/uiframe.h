// The small UI routines every UI module with dialogs carries: for now the help hand-over to the
// help viewer DOCVIEW, with the help topics a dialog's help key names by number.
#pragma once

#include <cstdint>

#include "host/host.h"

struct TuiScreen;
struct TuiWindow;

// A UI module's load routine fills its link with this: the three procedures, no instance, its
// unload routine and the resident size of a data area of `data_size` bytes. 0.
uint16_t FrameUiLoadLink(void* link, const UiProcTable* procedures,
                         Status (*unload)(ModuleLinkHost* link), uint32_t data_size);

// The help viewer's module file, in the program directory.
inline constexpr char kDocViewFileName[] = "docview.ddl";

// The attach record of the help viewer: the head every UI module gets, then the topic's title.
struct DocViewAttachRecord {
  UiAttachRecord head;
  const char* title;
};

// The help topics, by the number a dialog passes.
inline constexpr uint16_t kFrameUiHelpTopicCount = 19;
// The title of a topic (the line "[title]" that begins it in the help file), or null above 18.
const char* FrameUiHelpTitle(uint16_t topic);

// The message shown when help cannot be shown.
inline constexpr char kFrameUiHelpNoMemory[] =
    "There is not enough memory available to display help.";

// Shows one help topic: the help viewer is loaded through the record's module loader, attached
// with the topic's title, run and unloaded, and the owner window is repainted. No record:
// nothing. A topic above 18: the refusal beep. A load that runs out of memory shows the
// not-enough-memory message in a box titled with the topic and writes it to the event log; other
// load failures are silent.
void FrameUiShowHelp(TuiScreen* screen, TuiWindow* owner, uint16_t topic,
                     const UiAttachRecord* record);
