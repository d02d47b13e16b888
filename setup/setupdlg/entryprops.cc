// The Entry Properties dialog: one connection entry's section of APPSRV.INI and its list key. The
// entry is dial-up (its transport runs over a serial device), a network server or a published
// application; the kind decides which controls show and which keys the entry keeps. The server
// and published-application lists come from the transport's name enumerator, behind a Please Wait
// box.
#include <cstring>

#include "engine/format.h"
#include "engine/password.h"
#include "engine/vntclib.h"
#include "engine/vntkbd.h"
#include "host/vntprofile.h"
#include "internal.h"
#include "setup/enumerate.h"
#include "setup/iniwriter.h"
#include "tui/tui.h"
#include "uiframe/entries.h"
#include "uiframe/uiframe.h"

namespace {

using setupdlg::kListSection;
using setupdlg::kValueSize;
using setupdlg::SameNoCase;

// The controls.
enum : uint16_t {
  // The numbers matter as well as the names: ShowRange walks ids from first to last. 301 to 308
  // cover the radio buttons, labels, edits and lists of the two network kinds, 301 to 304 the
  // radios with their labels, and 311 to 314 the command line and working directory. A new id
  // placed inside one of these runs is shown and hidden with it.
  kNameId = 300,
  kServerRadioId = 301,
  kAppRadioId = 302,
  kServerLabelId = 303,
  kAppLabelId = 304,
  kServerId = 305,
  kServerListId = 306,
  kAppId = 307,
  kAppListId = 308,
  kUserId = 309,
  kPasswordId = 310,
  kCommandLabelId = 311,
  kCommandId = 312,
  kDirectoryLabelId = 313,
  kDirectoryId = 314,
  kTransportId = 318,
  kTransportListId = 319,
  kWinStationId = 320,
  kWinStationListId = 321,
  kDomainId = 322,
  kDeviceLabelId = 323,
  kDeviceId = 324,
  kDeviceListId = 325,
  kSettingsId = 326,
  kPhoneLabelId = 327,
  kPhoneId = 328,
  kCompressId = 329,
  kUnusedListId = 331,
  kEncryptionId = 332,
  kEncryptionListId = 333,
  kSoundId = 334,
  kQualityLabelId = 335,
  kQualityId = 336,
  kQualityListId = 337,
};

// The kinds of entry, as the field table's mask has them.
constexpr uint16_t kKindDialUp = 1;
constexpr uint16_t kKindServer = 2;
constexpr uint16_t kKindApplication = 4;
// The three kind bits together: 1 | 2 | 4 = 7.
constexpr uint16_t kKindAll = 7;

// One edit that maps straight to a key of the entry's section.
struct EntryField {
  uint16_t id;
  uint16_t max;  // also the edit's limit
  const char* key;
  const char* default_value;  // for a new entry
  // A mask of the kinds that keep the key. SaveKeys deletes the key for a kind that is not in it,
  // except for the Address row of the other network kind.
  uint16_t kinds;
};

// Load and SaveKeys both walk this table until the row with id 0. The transport comes first, so
// its edit is set before the others. Address has two rows, one per network kind: Load puts the
// stored value into both edits and then blanks the one that does not apply.
const EntryField EntryFieldTable[] = {
    {kTransportId, 40, "TransportDriver", "Standard COM Port", kKindAll},
    {kWinStationId, 40, "WinStationDriver", "ZRA 3.0", kKindAll},
    {kEncryptionId, 37, "EncryptionLevelSession", "Basic", kKindAll},
    {kUserId, 20, "Username", "", kKindAll},
    {kDomainId, 17, "Domain", "", kKindAll},
    {kPasswordId, 14, "Password", "", kKindAll},
    {kCommandId, 256, "InitialProgram", "", kKindAll},
    {kDirectoryId, 256, "WorkDirectory", "", kKindDialUp | kKindServer},
    {kServerId, 64, "Address", "", kKindServer},
    {kAppId, 64, "Address", "", kKindApplication},
    {kDeviceId, 59, "DeviceName", "", kKindDialUp},
    {kPhoneId, 59, "PhoneNumber", "", kKindDialUp},
    {0, 0, nullptr, nullptr, 0},
};

constexpr uint16_t kTab = kTuiItemTabStop;
constexpr uint16_t kHide = kTuiItemHidden;
// Read-only with a tab stop: the user reaches the edit by keyboard but takes its text from the
// attached list instead of typing it.
constexpr uint16_t kChoice = kTuiItemReadOnly | kTuiItemTabStop;
constexpr uint16_t kLabel = kTuiWsStaticLeft;
constexpr uint16_t kDrop = kTuiWsEdit | kTuiWsDropDown;
constexpr uint16_t kDropList = kTuiWsList | kTuiWsDropDown;

// Several controls share the same cells, so the hidden flags here matter. The server and
// application edits both sit at column 3, row 6, and the device line uses the same row 5 as the
// radio buttons. They start hidden, and TransportChanged and ShowKind reveal the set that fits the
// entry. The item with a null text ends the table.
const TuiDialogItem kEntryItems[] = {
    {kTuiNoId, 2, 2, 13, 1, kLabel, 0, {0, 0}, 0, "Description:"},
    {kNameId, 15, 2, 42, 1, kTuiWsEdit, kTab, {0, 0}, 0, ""},
    {kTuiNoId, 2, 3, 10, 1, kLabel, 0, {0, 0}, 0, "Emulation:"},
    {kWinStationId, 15, 3, 42, 1, kDrop, kChoice | kHide, {0, 0}, 0, ""},
    {kWinStationListId, 15, 4, 42, 7, kDropList, kHide, {0, 0}, 0, ""},
    {kTuiNoId, 2, 3, 10, 1, kLabel, 0, {0, 0}, 0, "Transport:"},
    {kTransportId, 15, 3, 42, 1, kDrop, kChoice, {0, 0}, 0, ""},
    {kTransportListId, 15, 4, 42, 12, kDropList, kHide, {0, 0}, 0, ""},
    {kServerRadioId, 2, 5, 3, 1, kTuiWsRadio, kHide | kTab | kTuiItemGroup, {0, 0}, 0, ""},
    {kAppRadioId, 13, 5, 3, 1, kTuiWsRadio, kHide, {0, 0}, 0, ""},
    {kServerLabelId, 6, 5, 7, 1, kLabel, kHide, {0, 0}, 0, "Server"},
    {kAppLabelId, 17, 5, 23, 1, kLabel, kHide, {0, 0}, 0, "Published Application:"},
    {kServerId, 3, 6, 69, 1, kDrop, kHide | kTab | kTuiItemGroup, {0, 0}, 0, ""},
    {kServerListId, 3, 7, 69, 10, kDropList, kHide, {0, 0}, 0, ""},
    {kAppId, 3, 6, 69, 1, kDrop, kHide | kTab, {0, 0}, 0, ""},
    {kAppListId, 3, 7, 69, 10, kDropList, kHide, {0, 0}, 0, ""},
    {kDeviceLabelId, 2, 5, 7, 1, kLabel, kHide, {0, 0}, 0, "Device:"},
    {kDeviceId, 10, 5, 47, 1, kDrop, kChoice | kHide, {0, 0}, 0, ""},
    {kDeviceListId, 10, 6, 65, 10, kDropList, kHide, {0, 0}, 0, ""},
    {kSettingsId, 58, 5, 15, 1, kTuiWsButton, kHide | kTab, {0, 0}, 0, "Settings..."},
    {kPhoneLabelId, 2, 6, 13, 1, kLabel, kHide, {0, 0}, 0, "Phone Number:"},
    {kPhoneId, 16, 6, 38, 1, kTuiWsEdit, kHide | kTab, {0, 0}, 0, ""},
    {kTuiNoId, 2, 8, 9, 1, kLabel, 0, {0, 0}, 0, "Username:"},
    {kUserId, 15, 8, 23, 1, kTuiWsEdit, kTab, {0, 0}, 0, ""},
    {kTuiNoId, 2, 9, 9, 1, kLabel, 0, {0, 0}, 0, "Password:"},
    {kPasswordId, 15, 9, 23, 1, kTuiWsEdit, kTab | kTuiItemPassword, {0, 0}, 0, ""},
    {kTuiNoId, 2, 10, 7, 1, kLabel, 0, {0, 0}, 0, "Domain:"},
    {kDomainId, 15, 10, 23, 1, kTuiWsEdit, kTab, {0, 0}, 0, ""},
    {kCommandLabelId, 2, 11, 13, 1, kLabel, kHide, {0, 0}, 0, "Command Line:"},
    {kCommandId, 21, 11, 49, 1, kTuiWsEdit, kHide | kTab, {0, 0}, 0, ""},
    {kDirectoryLabelId, 2, 12, 19, 1, kLabel, kHide, {0, 0}, 0, "Working Directory:"},
    {kDirectoryId, 21, 12, 49, 1, kTuiWsEdit, kHide | kTab, {0, 0}, 0, ""},
    {kCompressId, 2, 14, 3, 1, kTuiWsCheckBox, kTab, {0, 0}, 0, ""},
    {kTuiNoId, 7, 14, 30, 1, kLabel, 0, {0, 0}, 0, "Use data compression"},
    {kSoundId, 2, 15, 3, 1, kTuiWsCheckBox, kTab, {0, 0}, 0, ""},
    {kTuiNoId, 7, 15, 13, 1, kLabel, 0, {0, 0}, 0, "Enable Sound"},
    {kQualityLabelId, 7, 16, 9, 1, kLabel, 0, {0, 0}, 0, "Quality:"},
    {kQualityId, 16, 16, 20, 1, kDrop, kChoice, {0, 0}, 0, ""},
    {kQualityListId, 16, 17, 20, 5, kDropList, kHide, {0, 0}, 0, ""},
    {kTuiNoId, 2, 18, 17, 1, kLabel, 0, {0, 0}, 0, "Encryption Level:"},
    {kUnusedListId, 33, 18, 39, 6, kTuiWsList, kHide, {0, 0}, 0, ""},
    {kTuiNoId, 5, 19, 32, 1, kLabel, kHide, {0, 0}, 0, "Size (session).......:"},
    {kEncryptionId, 20, 18, 39, 1, kDrop, kChoice, {0, 0}, 0, ""},
    {kEncryptionListId, 20, 19, 39, 5, kDropList, kHide, {0, 0}, 0, ""},
    {kTuiIdOk, 10, 20, 15, 1, kTuiWsButton, kTuiItemDefault | kTab, {0, 0}, 0, "OK"},
    {kTuiIdCancel, 30, 20, 15, 1, kTuiWsButton, kTab, {0, 0}, 0, "Cancel"},
    {kTuiIdHelp, 50, 20, 15, 1, kTuiWsButton, kTab, {0, 0}, 0, "Help"},
    {0, 0, 0, 0, 0, 0, 0, {0, 0}, 0, nullptr},
};

constexpr char kTitle[] = "Entry Properties";
// DeviceChanged compares the whole device edit with this text, so the list item that FillDevices
// adds and the comparison must use the same constant.
constexpr char kNewDevice[] = "(New Device)";
constexpr char kDirectConnect[] = "(Direct Connect)";
// Put before every list item but not before the text of an edit. A search in a list for an edit's
// text must therefore add it first, as SelectEditText does.
constexpr char kItemPrefix[] = "  ";
constexpr uint16_t kChoiceStep = 500;
constexpr uint16_t kEnumeratorNameSize = 13;
constexpr uint16_t kSearchSize = 61;  // the name as OK reads it
constexpr uint16_t kPasswordSize = 15;
constexpr uint16_t kDefaultQuality = 1;
// The index is the number stored under AudioBandwidthLimit: 0 is High and 1 is Medium. The lines
// that FillLists offers must use the same words, since Command turns the chosen word back into an
// index.
const char* const kQualities[] = {"High", "Medium"};
// What a key that is not there reads as, so that a missing key and an empty one differ.
constexpr char kAbsent[] = "\x01";

// kUnknown lasts until TransportChanged has classified the transport. KindChosen does nothing in
// that state, while EntryKind treats everything but kYes as a network entry.
enum class DialUp { kUnknown, kYes, kNo };

// The dialog's state, reset when it opens.
struct EntryRun {
  // Borrowed from the caller of SetupEntryProperties, so it has to outlive the dialog.
  const SetupContext* context;
  char* name;  // the caller's buffer: the name as given, the final name afterwards
  // The section the stored values are read from. It stays as it was on opening, even after Save
  // has put a new name into the caller's buffer.
  char old_name[kSetupNameSize + 1];
  bool is_new;
  DialUp dial;
  // Keeps the last network choice while a serial transport is selected, so a change back to a
  // network transport restores it. Use EntryKind for the effective kind.
  uint16_t kind;  // kKindServer or kKindApplication
  // One answer for each side of the dial-up and network divide, both shown in the same check box.
  // Changing the transport swaps the displayed value and does not lose the other.
  bool compress_dial, compress_network;
  int stored_compress;  // the key's boolean, or -1 when the key is absent
  // The loaded value is kept beside the current one so that SaveKeys can tell whether the user
  // changed anything. The same holds for the quality below.
  bool sound_loaded, sound;
  uint16_t quality_loaded, quality;
  // Set at the end of Load. Until then, notifications caused by filling the controls must not
  // count as choices by the user.
  bool initialised;
  uint16_t result;
};

// The dialog that runs (it is modal: one at a time).
EntryRun* g_run = nullptr;

// Valid only while g_run is set, that is, between opening and closing the dialog.
const UiAttachRecord& Head() {
  return g_run->context->head;
}

TuiWindow* Item(TuiWindow* dialog, uint16_t id) {
  return TuiGetDlgItem(dialog, id);
}

// An id without a control is passed over, and showing a control does not take the focus to it.
void Show(TuiWindow* dialog, uint16_t id, bool shown) {
  TuiWindow* w = Item(dialog, id);
  if (w == nullptr) return;
  TuiShowWindow(w, shown ? kTuiShowNoFocus : kTuiShowErase);
}

// Both ends are included. The counter is 16 bits wide, so `last` must be below 65535 or the loop
// would not end.
void ShowRange(TuiWindow* dialog, uint16_t first, uint16_t last, bool shown) {
  for (uint16_t id = first; id <= last; ++id) Show(dialog, id, shown);
}

// The whole style word is replaced, so the new one is built from the current style and the other
// bits survive.
void SetStyleBit(TuiWindow* dialog, uint16_t id, uint32_t bit, bool on) {
  TuiWindow* w = Item(dialog, id);
  if (w == nullptr) return;
  TuiSetWindowStyle(w, on ? (w->style | bit) : (w->style & ~bit));
}

// The created-hidden bit: a control that has it is not drawn while it is not shown.
void SetCreatedHidden(TuiWindow* dialog, uint16_t id, bool on) {
  SetStyleBit(dialog, id, kTuiWsHidden, on);
}

// The drop-down bit of an edit: without it the edit is a plain one, for a typed name.
void SetDropDown(TuiWindow* dialog, uint16_t id, bool on) {
  SetStyleBit(dialog, id, kTuiWsDropDown, on);
}

// The buffer is emptied first, so a read that leaves it untouched yields an empty string and not
// old contents. `size` counts the whole buffer.
void Text(TuiWindow* dialog, uint16_t id, char* buffer, int size) {
  buffer[0] = '\0';
  TuiGetDlgItemText(dialog, id, buffer, size);
}

// Tells KindChosen that one of the two name lists is open over the dialog.
bool ListDroppedDown(TuiWindow* dialog) {
  for (uint16_t id : {kServerListId, kAppListId}) {
    TuiWindow* list = Item(dialog, id);
    if (list != nullptr && TuiIsVisible(list)) return true;
  }
  return false;
}

// The key of a "key=value" line, trimmed, into `key`; false for a line without one.
bool LineKey(const char* line, char* key, size_t size) {
  // The first equals sign ends the key, so "a=b=c" gives "a".
  const char* equals = std::strchr(line, '=');
  if (equals == nullptr) return false;
  while (*line == ' ' || *line == '\t') ++line;
  // The skip over blanks stops at the equals sign at the latest, so this difference cannot be
  // negative. For "  COM1 = x" it is 5, and trimming the trailing blank leaves 4, which is "COM1".
  size_t length = static_cast<size_t>(equals - line);
  while (length > 0 && (line[length - 1] == ' ' || line[length - 1] == '\t')) --length;
  // An empty key or one that does not fit with its terminator is refused, not cut short.
  if (length == 0 || length >= size) return false;
  std::memcpy(key, line, length);
  key[length] = '\0';
  return true;
}

using OfferProc = bool (*)(const char* key, void* context);

// Fills the list of a drop-down from "key=value" lines: "  " + each offered key. An empty edit
// gets the first key offered; the item that matches the edit's text is selected (the first when
// none does), and list and edit are attached to each other.
void FillChoice(TuiWindow* dialog, uint16_t edit_id, uint16_t list_id, const char* lines,
                OfferProc offer, void* offer_context) {
  TuiWindow* edit = Item(dialog, edit_id);
  TuiWindow* list = Item(dialog, list_id);
  // With either control missing, nothing is filled or attached.
  if (edit == nullptr || list == nullptr) return;
  char current[kValueSize + 1];
  Text(dialog, edit_id, current, sizeof current);
  int32_t selected = -1;
  int32_t count = 0;
  char key[kValueSize + 1];
  // The size of kItemPrefix includes its terminator, so the longest key, the prefix and one
  // terminator fit exactly.
  char item[kValueSize + sizeof kItemPrefix];
  // `lines` is a run of terminated strings closed by an empty one. Items are added to what the
  // list already holds, so a caller that fills it again must reset it first, as FillDevices and
  // Enumerate do.
  for (const char* line = lines; line != nullptr && *line != '\0'; line += std::strlen(line) + 1) {
    if (!LineKey(line, key, sizeof key)) continue;
    if (offer != nullptr && !offer(key, offer_context)) continue;
    ClibFormatTo(item, sizeof item, "%s%s", kItemPrefix, key);
    const int32_t index = TuiListInsertString(list, -1, item);
    if (index < 0) break;  // the list takes no more
    ++count;
    // `current` is updated together with the edit. The same key then matches in the test below and
    // becomes the selection, and later keys no longer find an empty edit to fill.
    if (current[0] == '\0') {
      TuiSetDlgItemText(dialog, edit_id, key);
      ClibFormatTo(current, sizeof current, "%s", key);
    }
    // The first match wins, so a key repeated in another case does not move the selection.
    if (selected < 0 && SameNoCase(key, current)) selected = index;
  }
  if (count > 0) TuiListSetSelection(list, static_cast<int16_t>(selected >= 0 ? selected : 0));
  TuiEditAttachList(edit, list);
  TuiListAttachEdit(list, edit);
}

// Selects the item "  " + the edit's text, or the first.
void SelectEditText(TuiWindow* dialog, uint16_t edit_id, uint16_t list_id) {
  char current[kValueSize + 1];
  Text(dialog, edit_id, current, sizeof current);
  char item[kValueSize + sizeof kItemPrefix];
  ClibFormatTo(item, sizeof item, "%s%s", kItemPrefix, current);
  TuiWindow* list = Item(dialog, list_id);
  // An exact search needs the prefixed text. A negative result means that the edit holds a name
  // the list does not offer, and the first item is selected instead.
  const int32_t found = TuiSendMessage(list, kTuiListFindExact, kTuiListAppend, 0, 0, item);
  TuiListSetSelection(list, static_cast<int16_t>(found >= 0 ? found : 0));
}

// ---- Choice lists from the INI files ----------------------------------------------------------

struct TransportOffer {
  const UiAttachRecord* head;
  bool serial_only;
};

// A name listed in a section counts as usable when the section of that same name has a DriverName.
// Only the presence of a value is tested, so the short buffer does no harm when a long name is
// cut.
bool HasDriver(const UiAttachRecord& head, const char* section) {
  char driver[kEnumeratorNameSize + 1];
  return head.profile->ProfileGetString(section, "DriverName", "", driver, sizeof driver,
                                        head.ini_names.module_ini) > 0;
}

bool OfferDriver(const char* key, void* context) {
  return HasDriver(*static_cast<const UiAttachRecord*>(context), key);
}

bool OfferTransport(const char* key, void* context) {
  const auto* offer = static_cast<const TransportOffer*>(context);
  if (!HasDriver(*offer->head, key)) return false;
  // The serial test is made only when the offer is restricted; otherwise each transport with a
  // driver passes.
  return !offer->serial_only || FrameUiUsesSerialDevice(*offer->head, nullptr, key) != 0;
}

void FillFromSection(TuiWindow* dialog, uint16_t edit_id, uint16_t list_id, const char* section,
                     const char* file, OfferProc offer, void* offer_context) {
  char* lines = setupdlg::ReadSectionLines(*g_run->context, section, file, kChoiceStep);
  // The list is then left unfilled and is not attached to its edit, since FillChoice does both.
  if (lines == nullptr) return;
  FillChoice(dialog, edit_id, list_id, lines, offer, offer_context);
  // The block of lines belongs to this function and must stay allocated until FillChoice has
  // walked it.
  Head().clib->ClibFree(lines);
}

// Runs at loading and again from RunSettings, hence the reset before filling. If the device edit
// is empty, FillChoice puts the first serial port into it. The item for a new device goes in last,
// also when the section gave no lines.
void FillDevices(TuiWindow* dialog) {
  TuiSendMessage(Item(dialog, kDeviceListId), kTuiListResetContent, 0, 0, 0, nullptr);
  FillFromSection(dialog, kDeviceId, kDeviceListId, "Serial Ports", Head().ini_names.farscope_ini,
                  nullptr, nullptr);
  char item[sizeof kItemPrefix + sizeof kNewDevice];
  ClibFormatTo(item, sizeof item, "%s%s", kItemPrefix, kNewDevice);
  TuiListInsertString(Item(dialog, kDeviceListId), -1, item);
}

// Called after Load has set the edits, so FillChoice can select the stored values. Called earlier,
// it would find empty edits and put the first offered key into them.
void FillLists(TuiWindow* dialog) {
  const UiAttachRecord& head = Head();
  FillFromSection(dialog, kEncryptionId, kEncryptionListId, "EncryptionLevelSession",
                  head.ini_names.module_ini, nullptr, nullptr);
  TransportOffer offer{&head, false};
  // The context's flag settles the matter when it is set. Otherwise the setup file is asked, and
  // only a NetworkSupport of 0 limits the list to serial transports; a missing key reads as 1 and
  // limits nothing.
  if (!g_run->context->network_support) {
    offer.serial_only =
        head.profile->ProfileGetInt("Client Setup", "NetworkSupport", 1, "QMCSETUP.INI") == 0;
  }
  FillFromSection(dialog, kTransportId, kTransportListId, "TransportDriver",
                  head.ini_names.module_ini, OfferTransport, &offer);
  // The cast only satisfies the untyped context of OfferProc; OfferDriver turns the pointer back
  // into a const one.
  FillFromSection(dialog, kWinStationId, kWinStationListId, "WinStationDriver",
                  head.ini_names.module_ini, OfferDriver, const_cast<UiAttachRecord*>(&head));
  FillDevices(dialog);
  // The sound quality's two levels.
  const char lines[] = "High=\0Medium=\0";
  // The literal's own terminator follows the explicit one after "Medium=", which gives the empty
  // string that ends the lines.
  FillChoice(dialog, kQualityId, kQualityListId, lines, nullptr, nullptr);
}

// ---- Enumeration ------------------------------------------------------------------------------

struct WaitRun {
  SetupEnumTables tables;
  const char* transport;
  uint16_t kind;  // kSetupEnumServers or kSetupEnumApplications
  // Allocated by SetupEnumerate and freed by Enumerate once the names have been passed on, also
  // when the status is a failure.
  char* names;
  uint16_t size;
  Status status;
};

const TuiDialogItem kServersWaitItems[] = {
    {kTuiNoId, 4, 2, 50, 1, kLabel, 0, {0, 0}, 0, "Enumerating Servers..."},
    {0, 0, 0, 0, 0, 0, 0, {0, 0}, 0, nullptr},
};
const TuiDialogItem kApplicationsWaitItems[] = {
    {kTuiNoId, 4, 2, 50, 1, kLabel, 0, {0, 0}, 0, "Enumerating Published Applications..."},
    {0, 0, 0, 0, 0, 0, 0, {0, 0}, 0, nullptr},
};

// The whole enumeration runs inside the box's init message. The box is a notice around one
// blocking call and closes itself as soon as the call returns.
int32_t WaitProc(TuiWindow* box, TuiMessage* m) {
  switch (m->message) {
    case kTuiMsgInitDialog: {
      auto* wait = static_cast<WaitRun*>(m->pointer);
      // Shown explicitly before the blocking call, because the procedure does not return to the
      // message loop until the enumeration is over.
      TuiShowWindow(box, kTuiShowFocus);
      wait->status =
          SetupEnumerate(wait->tables, wait->transport, wait->kind, &wait->names, &wait->size);
      TuiEndDialog(box, 0);
      // Keys typed while the browser was asked are thrown away, not left for the dialog.
      const VntKbd* kbd = box->screen->context->tables.kbd;
      uint16_t character = 0, shift = 0;
      // Stops at the first read that yields no key. The limit of 256 keeps a key held down from
      // trapping the loop.
      for (int i = 0; i < 256 && kbd->KbdReadChar(&character, &shift) == STATUS_SUCCESS; ++i) {
      }
      // The screen can hold a character of its own besides those waiting in the keyboard driver,
      // so both places are emptied.
      TuiDropPendingChar(box->screen);
      return 1;
    }
    case kTuiMsgKeyDown:
    case kTuiMsgChar:
      TuiRefuse(box->screen);
      return 1;
    default:
      return 0;
  }
}

struct NameFill {
  TuiWindow* dialog;
  uint16_t edit_id, list_id;
  bool first;
};

// The first name goes through FillChoice, which may fill an empty edit and attaches the list.
// Later names are only appended, so the list is not searched and attached again for each one.
void TakeName(void* context, const char* name) {
  auto* fill = static_cast<NameFill*>(context);
  if (fill->first) {
    fill->first = false;
    // An earlier failed enumeration may have made this a plain edit; now that there is a name to
    // list, it becomes a drop-down again.
    SetDropDown(fill->dialog, fill->edit_id, true);
    char line[kValueSize + 2];
    // One byte is held back for the second terminator. For "SRV1" the text is "SRV1=", the length
    // is 5, line[5] ends the string and line[6] is the empty line that stops FillChoice.
    const int length = ClibFormatTo(line, sizeof line - 1, "%s=", name);
    line[length + 1] = '\0';  // the lines end with an empty one
    FillChoice(fill->dialog, fill->edit_id, fill->list_id, line, nullptr, nullptr);
    // Redrawing is off while the remaining names are added. Enumerate turns it on again after the
    // last one.
    TuiSendMessage(Item(fill->dialog, fill->list_id), kTuiMsgSetRedraw, 0, 0, 0, nullptr);
    return;
  }
  char item[kValueSize + sizeof kItemPrefix];
  ClibFormatTo(item, sizeof item, "%s%s", kItemPrefix, name);
  TuiListInsertString(Item(fill->dialog, fill->list_id), -1, item);
}

// Fills the server or published-application list from the transport's name enumerator. The
// enumeration status (0 also when the transport names no enumerator).
Status Enumerate(TuiWindow* dialog, const char* transport, uint16_t kind) {
  const uint16_t edit_id = kind == kSetupEnumServers ? kServerId : kAppId;
  const uint16_t list_id = kind == kSetupEnumServers ? kServerListId : kAppListId;
  TuiWindow* list = Item(dialog, list_id);
  // Names from the previous transport must go before the new ones arrive.
  TuiSendMessage(list, kTuiListResetContent, 0, 0, 0, nullptr);
  const UiAttachRecord& head = Head();
  char enumerator[kEnumeratorNameSize + 1];
  // The transport's name is also the name of its section in the module file.
  head.profile->ProfileGetString(transport, "NameEnumerator", "", enumerator, sizeof enumerator,
                                 head.ini_names.module_ini);
  Status status = STATUS_SUCCESS;
  // Without an enumerator no box opens and the status stays a success, so the edit keeps its
  // present style and the list remains empty.
  if (enumerator[0] != '\0') {
    // The status starts as a failure. If the box cannot open and WaitProc never runs, the result
    // is still an error and the edit becomes a plain one.
    WaitRun wait{{head.module, head.clib, head.log, head.profile, head.ini_names.program_directory,
                  head.ini_names.appsrv_ini, head.ini_names.module_ini},
                 transport,
                 kind,
                 nullptr,
                 0,
                 ERR_NO_MEMORY};
    TuiDialogBox(dialog->screen, nullptr, "Please Wait", kTuiWsShadow, kTuiColourSmallDialog, 15, 9,
                 50, 4, WaitProc,
                 kind == kSetupEnumServers ? kServersWaitItems : kApplicationsWaitItems, &wait);
    status = wait.status;
    if (status == STATUS_SUCCESS && wait.names != nullptr) {
      // Names the browser reports twice, or with characters other than printable ones, never
      // reach the list (nor the Address or InitialProgram taken from it).
      NameFill fill{dialog, edit_id, list_id, true};
      SetupEachName(wait.names, wait.size, TakeName, &fill);
    }
    // Done whatever the status is, since a failed call may still have left a block behind.
    if (wait.names != nullptr) head.clib->ClibFree(wait.names);
    // Paired with the switch-off in TakeName; harmless when no name arrived and redrawing was
    // never off.
    TuiSendMessage(list, kTuiMsgSetRedraw, 1, 0, 0, nullptr);
  }
  if (status != STATUS_SUCCESS) {
    // A plain edit for a typed address.
    SetDropDown(dialog, edit_id, false);
  } else {
    // TakeName gave FillChoice just the first name, so the selection may be wrong by now. With
    // "SRV3" in the edit and the names SRV1 and SRV3, FillChoice selected item 0; this search over
    // the full list finds item 1.
    SelectEditText(dialog, edit_id, list_id);
  }
  return status;
}

// ---- The kind of entry ------------------------------------------------------------------------

constexpr uint16_t kDeviceControls[] = {kDeviceLabelId, kDeviceId, kSettingsId, kPhoneLabelId,
                                        kPhoneId};

// Called in pairs, on before another box opens over the dialog and off after it closes, so that
// the controls of the other kinds are not drawn meanwhile. The kind must not change between the
// two calls, because it decides which edit gets the bit.
void SetWaitBits(TuiWindow* dialog, bool on) {
  for (uint16_t id : kDeviceControls) SetCreatedHidden(dialog, id, on);
  SetCreatedHidden(dialog, g_run->kind == kKindServer ? kAppId : kServerId, on);
}

void ShowCompression(TuiWindow* dialog) {
  TuiCheckDlgButton(dialog, kCompressId,
                    g_run->dial == DialUp::kYes ? g_run->compress_dial : g_run->compress_network);
}

// The two edits occupy the same cells, so exactly one is shown. The command line and working
// directory belong to a server entry; for a published application SaveKeys builds InitialProgram
// from the application's name.
void ShowKind(TuiWindow* dialog) {
  const bool server = g_run->kind == kKindServer;
  Show(dialog, kServerId, server);
  SetCreatedHidden(dialog, kServerListId, !server);
  Show(dialog, kAppId, !server);
  SetCreatedHidden(dialog, kAppListId, server);
  ShowRange(dialog, kCommandLabelId, kDirectoryId, server);
}

// The text may stand anywhere in the device name. Such a device needs no phone number, so the
// callers hide the phone controls.
bool DirectConnect(TuiWindow* dialog) {
  char device[kValueSize + 1];
  Text(dialog, kDeviceId, device, sizeof device);
  return std::strstr(device, kDirectConnect) != nullptr;
}

// The one place that decides between dial-up and network, both while loading and when the user
// picks another transport. It switches the visible controls, and for a network transport it also
// fills both name lists.
void TransportChanged(TuiWindow* dialog) {
  EntryRun& run = *g_run;
  // The old answer no longer holds while the new transport is being classified.
  run.dial = DialUp::kUnknown;
  char transport[kFrameUiTransportNameSize + 1];
  Text(dialog, kTransportId, transport, sizeof transport);
  run.dial = FrameUiUsesSerialDevice(Head(), nullptr, transport) != 0 ? DialUp::kYes : DialUp::kNo;
  if (run.dial == DialUp::kYes) {
    // Neither network kind applies to a dial-up entry, but run.kind is left alone for a later
    // change back.
    TuiCheckDlgButton(dialog, kServerRadioId, 0);
    TuiCheckDlgButton(dialog, kAppRadioId, 0);
    ShowRange(dialog, kServerRadioId, kAppListId, false);
    SetCreatedHidden(dialog, kServerListId, true);
    SetCreatedHidden(dialog, kAppListId, true);
    // Shown even when run.kind is still the application kind, because a dial-up entry keeps both
    // of these keys.
    ShowRange(dialog, kCommandLabelId, kDirectoryId, true);
    Show(dialog, kDeviceLabelId, true);
    Show(dialog, kDeviceId, true);
    Show(dialog, kSettingsId, true);
    const bool phone = !DirectConnect(dialog);
    Show(dialog, kPhoneLabelId, phone);
    Show(dialog, kPhoneId, phone);
  } else {
    for (uint16_t id : kDeviceControls) Show(dialog, id, false);
    // Only the radio buttons and their labels, 301 to 304; ShowKind then picks one of the two
    // edits.
    ShowRange(dialog, kServerRadioId, kAppLabelId, true);
    TuiCheckRadioButton(dialog, kServerRadioId, kAppRadioId,
                        run.kind == kKindServer ? kServerRadioId : kAppRadioId);
    ShowKind(dialog);
    // Up to two wait boxes follow, so the controls that are not in use are kept from being drawn
    // beneath them.
    if (run.initialised) SetWaitBits(dialog, true);
    // Both lists are filled, the current kind's first. KindChosen can then switch between them
    // without asking the network again.
    const uint16_t first = run.kind == kKindServer ? kSetupEnumServers : kSetupEnumApplications;
    Enumerate(dialog, transport, first);
    Enumerate(dialog, transport,
              first == kSetupEnumServers ? kSetupEnumApplications : kSetupEnumServers);
    if (run.initialised) SetWaitBits(dialog, false);
  }
  ShowCompression(dialog);
}

void KindChosen(TuiWindow* dialog, uint16_t kind) {
  // The choice has a meaning only for a network transport.
  if (g_run->dial != DialUp::kNo) return;
  // A switch now would replace the edit whose list is still open, so the click is ignored.
  if (ListDroppedDown(dialog)) return;
  g_run->kind = kind;
  TuiCheckRadioButton(dialog, kServerRadioId, kAppRadioId,
                      kind == kKindServer ? kServerRadioId : kAppRadioId);
  ShowKind(dialog);
  ShowCompression(dialog);
}

// Device Settings is not part of this module yet: the button is refused. An empty device edit
// takes the entry's stored device again, and the list is read anew.
void RunSettings(TuiWindow* dialog) {
  TuiRefuse(dialog->screen);
  char device[kValueSize + 1];
  Text(dialog, kDeviceId, device, sizeof device);
  // A new entry has no stored device to go back to. Its edit stays empty until FillDevices offers
  // the first serial port.
  if (device[0] == '\0' && !g_run->is_new) {
    Head().profile->ProfileGetString(g_run->old_name, "DeviceName", "", device, sizeof device,
                                     Head().ini_names.appsrv_ini);
    TuiSetDlgItemText(dialog, kDeviceId, device);
  }
  FillDevices(dialog);
}

// Runs both when the text changes and when the edit loses the focus, so it has to give the same
// outcome when repeated.
void DeviceChanged(TuiWindow* dialog) {
  char device[kValueSize + 1];
  Text(dialog, kDeviceId, device, sizeof device);
  if (std::strcmp(device, kNewDevice) == 0) {
    // The placeholder must not remain as a device name. Clearing it makes RunSettings restore the
    // stored device, or lets FillDevices supply the first port. An empty text takes neither branch
    // here, so a further notification from this call ends at once.
    TuiSetDlgItemText(dialog, kDeviceId, "");
    RunSettings(dialog);
    return;
  }
  // With an empty device the phone controls keep their present state.
  if (g_run->dial == DialUp::kYes && device[0] != '\0') {
    const bool phone = !DirectConnect(dialog);
    Show(dialog, kPhoneLabelId, phone);
    Show(dialog, kPhoneId, phone);
  }
}

void ShowQuality(TuiWindow* dialog) {
  Show(dialog, kQualityLabelId, g_run->sound);
  Show(dialog, kQualityId, g_run->sound);
}

// ---- Loading ----------------------------------------------------------------------------------

// A stored value of the entry's section, or kAbsent.
void Stored(const char* section, const char* key, char* buffer, uint32_t size) {
  Head().profile->ProfileGetString(section, key, kAbsent, buffer, size,
                                   Head().ini_names.appsrv_ini);
}

bool IsAbsent(const char* value) {
  return std::strcmp(value, kAbsent) == 0;
}

// The password a stored text holds ("" for a missing or unreadable one).
void DecodePassword(const char* text, char* out) {
  // A length of zero or less gives an empty password. `out` must have kPasswordSize + 1 bytes,
  // because the terminator is written after the decoded text.
  const int32_t length =
      IsAbsent(text)
          ? 0
          : UtilDecodePassword(text, static_cast<uint16_t>(std::strlen(text)), out, kPasswordSize);
  out[length > 0 ? length : 0] = '\0';
}

// Sets the edits first, then the check boxes, and the lists last. Setting the transport's edit
// matters beyond its text: run.dial, which is read below, is set by TransportChanged in answer to
// that edit's change.
void Load(TuiWindow* dialog) {
  EntryRun& run = *g_run;
  TuiEditSetLimit(Item(dialog, kNameId), kSetupNameSize);
  TuiSetDlgItemText(dialog, kNameId, run.old_name);
  char value[kValueSize + 1];
  for (const EntryField* row = EntryFieldTable; row->id != 0; ++row) {
    TuiEditSetLimit(Item(dialog, row->id), row->max);
    if (run.is_new) {
      ClibFormatTo(value, sizeof value, "%s", row->default_value);
    } else {
      Head().profile->ProfileGetString(run.old_name, row->key, row->default_value, value,
                                       sizeof value, Head().ini_names.appsrv_ini);
    }
    if (row->id == kPasswordId) {
      char password[kPasswordSize + 1];
      // An empty value is passed on as an absent one, so the decoder is not called for it.
      DecodePassword(value[0] != '\0' ? value : kAbsent, password);
      ClibFormatTo(value, sizeof value, "%s", password);
    }
    // A leading '#' marks a published application, as SaveKeys writes it. The command edit is
    // blanked because that text is built anew from the application's name on saving.
    if (row->id == kCommandId && value[0] == '#') {
      run.kind = kKindApplication;
      value[0] = '\0';
    }
    TuiSetDlgItemText(dialog, row->id, value);
  }
  // The kind may have become the application kind in the loop, after the transport was handled
  // with the server kind. The stale Address copy is removed and the radio buttons and edits are
  // set again.
  if (run.dial == DialUp::kNo) {
    TuiSetDlgItemText(dialog, run.kind == kKindServer ? kAppId : kServerId, "");
    TuiCheckRadioButton(dialog, kServerRadioId, kAppRadioId,
                        run.kind == kKindServer ? kServerRadioId : kAppRadioId);
    ShowKind(dialog);
  }
  const char* section = run.is_new ? "" : run.old_name;
  const char* appsrv = Head().ini_names.appsrv_ini;
  // The raw text is read besides the boolean because the boolean read gives 1 for a missing key
  // and could not tell it from a stored On.
  Stored(section, "Compress", value, sizeof value);
  const bool compress = Head().profile->ProfileGetBool(section, "Compress", 1, appsrv) != 0;
  run.stored_compress = IsAbsent(value) || run.is_new ? -1 : (compress ? 1 : 0);
  const bool entry_compress = run.is_new || compress;
  // The stored value goes to the kind the entry has, and the other kind starts with compression
  // on. A network entry with Compress off loads as compress_network false and compress_dial true;
  // if it is changed to dial-up and saved untouched, On is written.
  run.compress_dial = run.dial == DialUp::kYes ? entry_compress : true;
  run.compress_network = run.dial == DialUp::kYes ? true : entry_compress;
  run.sound_loaded =
      !run.is_new && Head().profile->ProfileGetBool(section, "ClientAudio", 0, appsrv) != 0;
  run.quality_loaded = run.is_new ? kDefaultQuality
                                  : Head().profile->ProfileGetInt(section, "AudioBandwidthLimit",
                                                                  kDefaultQuality, appsrv);
  run.sound = run.sound_loaded;
  run.quality = run.quality_loaded;
  ShowCompression(dialog);
  TuiCheckDlgButton(dialog, kSoundId, run.sound ? 1 : 0);
  // Any number other than 0 is shown as Medium. The loaded number itself stays in run.quality and
  // is not rewritten unless sound or quality changes.
  TuiSetDlgItemText(dialog, kQualityId, kQualities[run.quality == 0 ? 0 : 1]);
  ShowQuality(dialog);
  FillLists(dialog);
  TuiSetFocus(dialog->screen, Item(dialog, kNameId));
  // Must come after the lists, since filling them can set edits and cause notifications.
  run.initialised = true;
}

// ---- OK ---------------------------------------------------------------------------------------

void Refuse(TuiWindow* dialog, const char* text, uint16_t focus) {
  TuiMessageBox(dialog->screen, dialog, text, kTitle, kTuiMbOk, kTuiColourSmallDialog, -1, -1);
  TuiSetFocus(dialog->screen, Item(dialog, focus));
}

// A serial transport overrides run.kind, which may still hold the network choice made before.
uint16_t EntryKind() {
  return g_run->dial == DialUp::kYes ? kKindDialUp : g_run->kind;
}

// The keys of the table, compression and sound into `section`. True when any change was recorded.
bool SaveKeys(TuiWindow* dialog, const char* section) {
  EntryRun& run = *g_run;
  const SetupContext& c = *run.context;
  const uint16_t kind = EntryKind();
  const bool network = kind != kKindDialUp;
  // Each write stands on the right of |=, so it is carried out even when an earlier one has
  // already set the flag.
  bool written = false;
  char text[kValueSize + 1], stored[kValueSize + 1];
  for (const EntryField* row = EntryFieldTable; row->id != 0; ++row) {
    Stored(section, row->key, stored, sizeof stored);
    if ((row->kinds & kind) == 0) {
      // The other network kind's Address row: the entry's own row keeps the key.
      if (network && (row->id == kServerId || row->id == kAppId)) continue;
      // A null value deletes the key. A published application thus loses WorkDirectory, DeviceName
      // and PhoneNumber if the section has them, and a key that is not there causes no write.
      if (!IsAbsent(stored)) {
        written |= setupdlg::WriteEntry(c, "ValueChanged", section, row->key, nullptr) != 0;
      }
      continue;
    }
    Text(dialog, row->id, text, sizeof text);
    if (row->id == kPasswordId) {
      // The stored text changes with every encoding: the password is compared, not its text.
      char password[kPasswordSize + 1];
      DecodePassword(stored, password);
      if (std::strcmp(password, text) == 0) continue;
      char encoded[2 * kPasswordSize + 8];
      UtilEncodePassword(text, static_cast<uint16_t>(std::strlen(text)), encoded, sizeof encoded);
      written |= setupdlg::WriteEntry(c, "ValueChanged", section, row->key, encoded) != 0;
      continue;
    }
    if (row->id == kCommandId && kind == kKindApplication) {
      char application[kValueSize + 1];
      Text(dialog, kAppId, application, sizeof application);
      // Whatever follows the first colon is left out of InitialProgram, while the Address row
      // saves the full text. "Calc:FARM" gives "#Calc" here and "Calc:FARM" under Address.
      application[std::strcspn(application, ":")] = '\0';
      ClibFormatTo(text, sizeof text, "#%s", application);
    }
    // A key that is not there held the default the edit showed.
    const char* old = !IsAbsent(stored) ? stored : run.is_new ? "" : row->default_value;
    // A new entry compares against an empty string, so a default such as "Basic" is written out.
    // In an existing entry without the key, the same default counts as unchanged and the key stays
    // absent.
    if (std::strcmp(text, old) == 0) continue;
    // An emptied edit deletes its key instead of storing an empty value.
    written |= setupdlg::WriteEntry(c, "ValueChanged", section, row->key,
                                    text[0] != '\0' ? text : nullptr) != 0;
  }
  const bool compress = network ? run.compress_network : run.compress_dial;
  // A stored_compress of -1, for a new entry or a missing key, always leads to a write, so the
  // saved section states its compression explicitly.
  if (run.stored_compress < 0 || (run.stored_compress != 0) != compress) {
    written |=
        setupdlg::WriteEntry(c, "ValueChanged", section, "Compress", compress ? "On" : "Off") != 0;
  }
  // The two sound keys are written as a pair when either has changed.
  if (run.sound != run.sound_loaded || run.quality != run.quality_loaded) {
    char quality[8];
    ClibFormatTo(quality, sizeof quality, "%u", unsigned{run.quality});
    written |= setupdlg::WriteEntry(c, "ValueChanged", section, "ClientAudio",
                                    run.sound ? "On" : "Off") != 0;
    written |=
        setupdlg::WriteEntry(c, "ValueChanged", section, "AudioBandwidthLimit", quality) != 0;
  }
  return written;
}

// The save: a new or renamed entry's list key and section first (committed), then its keys.
uint16_t Save(TuiWindow* dialog, const char* name) {
  EntryRun& run = *g_run;
  const SetupContext& c = *run.context;
  const char* file = c.head.ini_names.appsrv_ini;
  uint16_t result = kSetupSavedNothing;
  const char* section = run.old_name;
  // A name that differs only in case is not a rename: the old section stays in use and the
  // caller's buffer keeps the name it had.
  if (run.is_new || !SameNoCase(name, run.old_name)) {
    // Without its list key the entry would not be listed: nothing is saved then.
    if (setupdlg::WriteEntry(c, "ValueChanged", kListSection, name, "") == 0) {
      IniWriterDiscard();
      return kSetupSavedNothing;
    }
    if (!run.is_new) {
      // The copy is made before the old section is removed. If it fails, the list key recorded
      // above is discarded too, so the entry remains under its old name.
      if (!setupdlg::CopySection(c, run.old_name, name)) {
        IniWriterDiscard();
        return kSetupSavedNothing;
      }
      setupdlg::WriteEntry(c, "ValueChanged", kListSection, run.old_name, nullptr);
      // A null key with a null value removes the whole section.
      setupdlg::WriteEntry(c, "ValueChanged", run.old_name, nullptr, nullptr);
    }
    // Committed before SaveKeys, which reads the stored values from the section of the new name
    // and records only what differs. A failure here leaves run.name untouched.
    if (UtilIniCommit(file) == 0) return kSetupSavedNothing;
    result = run.is_new ? kSetupSavedNew : kSetupSavedRenamed;
    section = name;
    // The caller's buffer must hold kSetupNameSize + 1 bytes, even if the name passed in was
    // shorter.
    ClibFormatTo(run.name, kSetupNameSize + 1, "%s", name);
  }
  if (SaveKeys(dialog, section)) {
    // A creation or rename already committed keeps its result whether or not this second commit
    // succeeds. For an entry with an unchanged name, a failed commit reports that nothing was
    // saved.
    if (UtilIniCommit(file) != 0 && result == kSetupSavedNothing) result = kSetupSavedChanged;
  } else {
    IniWriterDiscard();
  }
  return result;
}

// The checks of OK, in their order; true when the entry may be saved.
bool Acceptable(TuiWindow* dialog, char* name, size_t size) {
  // Each failed check shows its message, moves the focus to the control concerned and ends the
  // run, so the user sees one problem at a time. `name` is filled for Save, which relies on it
  // having passed here.
  EntryRun& run = *g_run;
  char text[kValueSize + 1];
  if (run.dial == DialUp::kYes) {
    Text(dialog, kDeviceId, text, sizeof text);
    if (text[0] == '\0') {
      Refuse(dialog, "A device name must be specified.", kDeviceId);
      return false;
    }
  } else {
    const bool server = run.kind == kKindServer;
    Text(dialog, server ? kServerId : kAppId, text, sizeof text);
    if (text[0] == '\0') {
      Refuse(dialog,
             server ? "A Server must be specified." : "A Published Application must be specified.",
             server ? kServerId : kAppId);
      return false;
    }
  }
  Text(dialog, kNameId, name, static_cast<int>(size));
  SetupNameProblem problem = SetupCheckNewName(*run.context, name);
  // The entry's own name (in any case) is not a new one.
  if (problem == SetupNameProblem::kInUse && !run.is_new && SameNoCase(name, run.old_name)) {
    problem = SetupNameProblem::kNone;
  }
  switch (problem) {
    case SetupNameProblem::kNone:
      break;
    case SetupNameProblem::kEmpty:
      Refuse(dialog, "A name for this entry must be specified.", kNameId);
      return false;
    case SetupNameProblem::kCharacter:
      Refuse(dialog,
             "The entry name cannot contain any of the following characters\n"
             "\\/:*?\"<>|,.()[]=;",
             kNameId);
      return false;
    case SetupNameProblem::kInUse: {
      char message[kSearchSize + 120];
      ClibFormatTo(message, sizeof message,
                   "The name, '%s', is already being used for another entry. A unique name must "
                   "be specified.",
                   name);
      Refuse(dialog, message, kNameId);
      return false;
    }
  }
  if (run.dial == DialUp::kYes) {
    Text(dialog, kDeviceId, text, sizeof text);
    char modem[8];
    // The device's name is also the name of its section. Without a Modem key the device counts as
    // having no modem, and an empty phone number is accepted.
    Head().profile->ProfileGetString(text, "Modem", "Off", modem, sizeof modem,
                                     Head().ini_names.farscope_ini);
    char phone[kValueSize + 1];
    Text(dialog, kPhoneId, phone, sizeof phone);
    if (SameNoCase(modem, "On") && phone[0] == '\0') {
      Refuse(dialog, "A phone number is required for devices with modems.", kPhoneId);
      return false;
    }
  }
  return true;
}

// ---- The dialog procedure ---------------------------------------------------------------------

int32_t Command(TuiWindow* dialog, const TuiMessage* m) {
  EntryRun& run = *g_run;
  // Edits send a notification code here; for the buttons, radios and check boxes acted on below, 0
  // is the press itself.
  const uint16_t code = m->word1;
  switch (m->word) {
    case kTransportId:
      if (code == kTuiNotifyEditChanged) TransportChanged(dialog);
      return 1;
    case kDeviceId:
      if (code == kTuiNotifyEditChanged || code == kTuiNotifyEditKillFocus) DeviceChanged(dialog);
      return 1;
    case kSettingsId:
      if (code == 0) RunSettings(dialog);
      return 1;
    case kServerRadioId:
    case kAppRadioId:
      if (code == 0) KindChosen(dialog, m->word == kServerRadioId ? kKindServer : kKindApplication);
      return 1;
    case kCompressId:
      if (code == 0) {
        // The state is read back from the control and stored for the current side alone, so the
        // other kind's answer is not disturbed.
        const bool on = TuiGetCheck(Item(dialog, kCompressId)) != 0;
        (run.dial == DialUp::kYes ? run.compress_dial : run.compress_network) = on;
      }
      return 1;
    case kEncryptionId:
      if (code == kTuiNotifyEditChanged || code == kTuiNotifyEditKillFocus) {
        char level[kValueSize + 1];
        Text(dialog, kEncryptionId, level, sizeof level);
        // Choosing Basic, or leaving the edit while it says Basic, turns network compression on
        // again; the dial-up answer is not affected.
        if (SameNoCase(level, "Basic")) run.compress_network = true;
        if (run.initialised) ShowCompression(dialog);
      }
      return 1;
    case kSoundId:
      if (code == 0) {
        run.sound = TuiGetCheck(Item(dialog, kSoundId)) != 0;
        ShowQuality(dialog);
      }
      return 1;
    case kQualityId:
      // Changes made while loading are ignored. A stored number such as 5 is shown as Medium, and
      // reading that word back would turn it into 1 and make it look like a change by the user.
      if (code == kTuiNotifyEditChanged && run.initialised) {
        char quality[16];
        Text(dialog, kQualityId, quality, sizeof quality);
        run.quality = SameNoCase(quality, kQualities[0]) ? 0 : 1;
      }
      return 1;
    case kTuiIdHelp:
      if (code == 0) {
        // Help opens over the dialog, so the bits are set around it as they are around the wait
        // boxes.
        SetWaitBits(dialog, true);
        setupdlg::ShowHelp(dialog->screen, dialog, setupdlg::kHelpEntryProperties, *run.context);
        SetWaitBits(dialog, false);
      }
      return 1;
    case kTuiIdOk: {
      char name[kSearchSize];
      // When a check fails the dialog stays open with its contents. Otherwise the outcome of Save
      // becomes the result of the dialog.
      if (Acceptable(dialog, name, sizeof name)) TuiEndDialog(dialog, Save(dialog, name));
      return 1;
    }
    case kTuiIdCancel:
      TuiEndDialog(dialog, kSetupSavedNothing);
      return 1;
    default:
      return 0;
  }
}

int32_t EntryProc(TuiWindow* dialog, TuiMessage* m) {
  // Messages need the state in g_run, so they are left unhandled when there is none.
  if (g_run == nullptr) return 0;
  switch (m->message) {
    case kTuiMsgInitDialog:
      Load(dialog);
      return 0;
    case kTuiMsgCommand:
      return Command(dialog, m);
    default:
      return 0;
  }
}

}  // namespace

namespace setupdlg {

// Lets callers pass the setup context, from which the frame's help needs only the attach record.
void ShowHelp(TuiScreen* screen, TuiWindow* owner, uint16_t topic, const SetupContext& context) {
  FrameUiShowHelp(screen, owner, topic, &context.head);
}

}  // namespace setupdlg

// An empty name asks for a new entry; any other names the section to edit. The return value tells
// the caller whether to read `name` again, as it is rewritten after a creation or a rename.
uint16_t SetupEntryProperties(TuiScreen* screen, const SetupContext& context, char* name) {
  EntryRun run{};
  run.context = &context;
  run.name = name;
  // Copied because Save writes the final name into the caller's buffer while the old one is still
  // needed.
  ClibFormatTo(run.old_name, sizeof run.old_name, "%s", name);
  run.is_new = run.old_name[0] == '\0';
  run.dial = DialUp::kUnknown;
  run.kind = kKindServer;
  // The previous pointer is put back afterwards, so g_run does not keep pointing at this local
  // variable once the function returns.
  EntryRun* outer = g_run;
  g_run = &run;
  const uint16_t result = TuiDialogBox(screen, nullptr, kTitle, kTuiWsShadow, kTuiColourDialog, 1,
                                       1, 76, 22, EntryProc, kEntryItems, nullptr);
  g_run = outer;
  // Any other result, such as one from a dialog that could not open, is reported as nothing saved.
  return result == kSetupSavedNew || result == kSetupSavedRenamed || result == kSetupSavedChanged
             ? result
             : kSetupSavedNothing;
}
