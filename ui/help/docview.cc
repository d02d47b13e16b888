// DOCVIEW.DDL. The module keeps its toolkit context, the attach record's tables and a copy of
// the topic's title in its data area.
#include "help/docview.h"

#include <cstring>
#include <new>

#include "engine/format.h"
#include "engine/modfile.h"
#include "engine/vntclib.h"
#include "engine/vntlog.h"
#include "engine/vntmodule.h"
#include "host/host.h"
#include "tui/tui.h"
#include "uiframe/uiframe.h"

namespace {

constexpr uint16_t kTitleId = 100;
constexpr uint16_t kViewerId = 200;
constexpr uint16_t kOkId = kTuiIdCancel;  // OK, and Esc
constexpr uint16_t kTextStep = 2048;
// One line as ClibFileGets gives it: longer lines come in pieces of this many characters.
constexpr uint16_t kLineLength = 80;
constexpr char kEmptyLine[] = "{LF}";
// Room for the program directory and the help file's name.
constexpr uint32_t kPathSize = 280;

const TuiDialogItem kViewerItems[] = {
    {kTitleId, 2, 2, 72, 1, kTuiWsStaticLeft, kTuiItemGroup, {0, 0}, 0, ""},
    {kViewerId,
     2,
     3,
     71,
     16,
     kTuiWsEdit | kTuiWsHScroll,
     kTuiItemMultiLine | kTuiItemReadOnly | kTuiItemLineScroll | kTuiItemTabStop,
     {0, 0},
     0,
     ""},
    {kOkId, 30, 20, 15, 1, kTuiWsButton, kTuiItemDefault, {0, 0}, 0, "OK"},
    {0, 0, 0, 0, 0, 0, 0, {0, 0}, 0, nullptr},
};

// What the viewer dialog keeps while it runs.
struct ViewerRun {
  const VntClib* clib;
  const VntLog* log;
  const char* path;
  const char* title;
  char* text;
};

bool SameTitle(const char* a, const char* b) {
  for (;; ++a, ++b) {
    char x = *a >= 'a' && *a <= 'z' ? static_cast<char>(*a - 32) : *a;
    char y = *b >= 'a' && *b <= 'z' ? static_cast<char>(*b - 32) : *b;
    if (x != y) return false;
    if (x == '\0') return true;
  }
}

// Reads the topic's lines into a growing block; when a growth fails, the text gathered so far is
// what the topic shows (and `*cause` says it was cut). Null without memory for a first block.
char* ReadTopic(const VntClib* clib, ClibStream* file, const char** cause) {
  auto* text = static_cast<char*>(clib->ClibMalloc(kTextStep));
  if (text == nullptr) {
    *cause = "no memory for the topic";
    return nullptr;
  }
  uint32_t size = kTextStep, used = 0;
  char line[kLineLength + 1];
  while (clib->ClibFileGets(line, sizeof line, file) > 0) {
    if (line[0] == '[') break;
    const char* shown = std::strcmp(line, kEmptyLine) == 0 ? "" : line;
    const uint32_t length = static_cast<uint32_t>(std::strlen(shown));
    // The line, its LF and the closing NUL.
    if (used + length + 2 > size) {
      auto* grown =
          size + kTextStep <= 0xFFFF
              ? static_cast<char*>(clib->ClibRealloc(text, static_cast<uint16_t>(size + kTextStep)))
              : nullptr;
      if (grown == nullptr) {
        *cause = "the topic was cut: no memory for more of it";
        break;
      }
      text = grown;
      size += kTextStep;
    }
    std::memcpy(text + used, shown, length);
    used += length;
    text[used++] = '\n';
  }
  text[used] = '\0';
  return text;
}

}  // namespace

char* DocViewLoadTopic(const VntClib* clib, const char* path, const char* title,
                       const char** cause) {
  *cause = nullptr;
  if (clib == nullptr || path == nullptr || title == nullptr) return nullptr;
  ClibStream* file = clib->ClibFileOpen(path, "rb");
  if (file == nullptr) {
    *cause = "no help file";
    return nullptr;
  }
  char key[kLineLength + 3];
  ClibFormatTo(key, sizeof key, "[%s]", title);
  char line[kLineLength + 1];
  char* text = nullptr;
  bool found = false;
  while (!found && clib->ClibFileGets(line, sizeof line, file) > 0) {
    found = SameTitle(line, key);
  }
  if (found) {
    text = ReadTopic(clib, file, cause);
  } else {
    *cause = "no such topic";
  }
  clib->ClibFileClose(file);
  return text;
}

namespace {

// The viewer dialog that runs (it is modal: one at a time).
ViewerRun* g_run = nullptr;

int32_t ViewerProc(TuiWindow* dialog, TuiMessage* message) {
  ViewerRun* run = g_run;
  if (run == nullptr) return 0;
  switch (message->message) {
    case kTuiMsgInitDialog: {
      TuiSetDlgItemText(dialog, kTitleId, run->title);
      const char* cause = nullptr;
      run->text = DocViewLoadTopic(run->clib, run->path, run->title, &cause);
      // The user is told what the Part says; the log says what went wrong.
      if (cause != nullptr && run->log != nullptr) {
        run->log->LogPrintf(kLogClassNormal, kLogEventErrors, "DOCVIEW: %s ('%s' in %s)", cause,
                            run->title, run->path);
      }
      if (run->text == nullptr) {
        // The dialog is not shown yet: the box stands on its own.
        TuiMessageBox(dialog->screen, nullptr, kFrameUiHelpNoMemory, run->title, kTuiMbOk,
                      kTuiColourSmallDialog, -1, -1);
        TuiEndDialog(dialog, ERR_NO_MEMORY);
        return 1;
      }
      TuiWindow* viewer = TuiGetDlgItem(dialog, kViewerId);
      TuiSendMessage(viewer, kTuiMsgViewerSetText, 0, 0, 0, run->text);
      TuiSetFocus(dialog->screen, viewer);
      return 1;
    }
    case kTuiMsgCommand:
      if (message->word == kOkId) {
        TuiEndDialog(dialog, 0);
        return 1;
      }
      return 0;
    case kTuiMsgDestroy:
      if (run->text != nullptr) {
        run->clib->ClibFree(run->text);
        run->text = nullptr;
      }
      return 0;
    default:
      return 0;
  }
}

struct ModuleData {
  TuiContext context;
  TuiTables tables;
  const VntLog* log;
  char* title;           // the attached copy
  char path[kPathSize];  // the help file, in the program directory
};

// The module's data segment, set by the load routine.
ModuleData* g_data = nullptr;

void Idle(void*) {}

Status Attach(const UiAttachRecord* record) {
  if (g_data == nullptr || record == nullptr || record->clib == nullptr) return ERR_NULL_POINTER;
  const auto* help = reinterpret_cast<const DocViewAttachRecord*>(record);
  g_data->tables = TuiTables{record->video, record->kbd, record->mouse, record->clib};
  TuiContextInit(&g_data->context, &g_data->tables, Idle, g_data);
  g_data->log = record->log;
  const char* directory =
      record->ini_names.program_directory != nullptr ? record->ini_names.program_directory : "";
  ClibFormatTo(g_data->path, sizeof g_data->path, "%s%s", directory, kDocViewHelpFile);
  g_data->title = record->clib->ClibStrdup(help->title != nullptr ? help->title : "");
  return g_data->title != nullptr ? STATUS_SUCCESS : ERR_NO_MEMORY;
}

Status Run() {
  if (g_data == nullptr || g_data->title == nullptr) return ERR_NO_MEMORY;
  TuiScreen* screen = nullptr;
  const Status opened = TuiOpenScreen(&g_data->context, 0, &screen, false);
  if (opened != STATUS_SUCCESS) return opened;
  const uint16_t result = DocViewShowTopic(screen, g_data->path, g_data->title, g_data->log);
  TuiCloseScreen(screen, false);
  return result;
}

Status Detach() {
  if (g_data != nullptr && g_data->title != nullptr) {
    g_data->tables.clib->ClibFree(g_data->title);
    g_data->title = nullptr;
  }
  return STATUS_SUCCESS;
}

const UiProcTable kProcedures = {Attach, Detach, Run};

uint16_t LoadRoutine(void* link, uint16_t segment) {
  return FrameUiLoadModule<ModuleData, &g_data>(link, segment, &kProcedures);
}

const machine::ModuleDescriptor kDescriptor = {"DOCVIEW", LoadRoutine, sizeof(ModuleData)};

}  // namespace

uint16_t DocViewShowTopic(TuiScreen* screen, const char* path, const char* title,
                          const VntLog* log) {
  ViewerRun run{screen->context->tables.clib, log, path, title, nullptr};
  ViewerRun* outer = g_run;
  g_run = &run;
  const uint16_t result = TuiDialogBox(screen, nullptr, title, kTuiWsShadow, kTuiColourDialog, 1, 1,
                                       76, 22, ViewerProc, kViewerItems, nullptr);
  g_run = outer;
  return result;
}

const machine::ModuleDescriptor* DocViewModule() {
  return &kDescriptor;
}
