// The small UI routines every UI module with dialogs carries: the help hand-over to the help
// viewer DOCVIEW, with the help topics a dialog's help key names by number; and the attach record
// of the configuration module, which the connection manager fills.
#pragma once

#include <cstdint>
#include <new>

#include "engine/modfile.h"
#include "host/host.h"

struct TuiScreen;
struct TuiWindow;

// A UI module's load routine fills its link with this: the three procedures, no instance, its
// unload routine and the resident size of a data area of `data_size` bytes. 0.
uint16_t FrameUiLoadLink(void* link, const UiProcTable* procedures,
                         Status (*unload)(ModuleLinkHost* link), uint32_t data_size);

// The whole load routine of a UI module whose static data is a `Data` in the module's image,
// reached through `*Global` from the load until the unload, which clears it.
template <typename Data, Data** Global>
uint16_t FrameUiLoadModule(void* link, uint16_t segment, const UiProcTable* procedures) {
  *Global = new (ModuleImageData(segment)) Data{};
  const auto unload = [](ModuleLinkHost*) -> Status {
    *Global = nullptr;
    return STATUS_SUCCESS;
  };
  return FrameUiLoadLink(link, procedures, unload, sizeof(Data));
}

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

// The configuration module's file, in the program directory.
inline constexpr char kSetupDlgFileName[] = "setupdlg.ddl";
// The attach record of the configuration module: the head, then the command and what it changed.
struct SetupDlgAttachRecord {
  UiAttachRecord head;
  uint16_t command;
  uint16_t result;              // kSetupDlg* bits, written by the module
  char* entry_name;             // kHostEntryNameSize + 1 characters; the entry's final name
  char* second_name;            // the new name of a copy
  const char* network_support;  // 'y' or 'n', then the setup file's name
};
inline constexpr uint16_t kSetupDlgAddLine = 1;
inline constexpr uint16_t kSetupDlgDeleteLine = 2;
inline constexpr uint16_t kSetupDlgRewriteLine = 4;
