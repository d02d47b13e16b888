// VNTVIDEO: the engine's text-screen services as a table of 29 procedures in fixed slot order:
// mode queries and changes (BIOS text modes, 25/43/50 lines, VESA text modes), screen save and
// restore, cursor control, direct writes and reads of the text buffer, rectangle scrolling, the
// speaker, and write hooks through which another module mirrors every text write.
//
// Rows and columns are 0-based. A row beyond the screen is taken as the last row and a column
// beyond it as the last column; a count runs on into the next rows and stops at the end of the
// text buffer, so no write, fill or read ever leaves the screen.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/status.h"

struct VntClib;
struct VntLog;

// A text mode (12 bytes).
struct VideoModeInfo {
  uint16_t size;  // kVideoModeInfoSize; kVideoModeRecordOnly in VideoSetMode: record rows, columns
  uint8_t type;   // kVideoTypeBurstOff: colour burst off
  uint8_t colour_bits;  // 1 monochrome, 2 four colours, 4 sixteen colours
  uint16_t columns;
  uint16_t rows;
  uint16_t horizontal_resolution;
  uint16_t vertical_resolution;
};
static_assert(sizeof(VideoModeInfo) == 12);
inline constexpr uint16_t kVideoModeInfoSize = 12;
inline constexpr uint16_t kVideoModeRecordOnly = 0xFFFF;
inline constexpr uint8_t kVideoTypeBurstOff = 0x04;

// A piece of the adapter's colour state.
struct VideoState {
  uint16_t size;
  uint16_t type;    // kVideoState...
  uint16_t value1;  // palette register index, border colour, blink (non-zero: intensity), DAC
  uint16_t value2;  // palette colour
  uint8_t* colour;  // DAC colour: red, blue, green (in that order)
};
inline constexpr uint16_t kVideoStatePalette = 0;
inline constexpr uint16_t kVideoStateBorder = 1;
inline constexpr uint16_t kVideoStateBlink = 2;
inline constexpr uint16_t kVideoStateDac = 3;
inline constexpr uint16_t kVideoStateNone = 5;  // accepted by VideoSetState, changes nothing

// The cursor shape (8 bytes).
struct VideoCursorInfo {
  uint16_t start_line;
  uint16_t end_line;
  uint16_t width;     // 1
  int16_t attribute;  // kVideoCursorHidden hides the cursor
};
static_assert(sizeof(VideoCursorInfo) == 8);
inline constexpr int16_t kVideoCursorHidden = -1;

// A saved screen: the cells (in a heap block), the mode, the border colour and the cursor.
inline constexpr size_t kVideoModeAreaSize = 34;
struct VideoScreenSave {
  uint16_t buffer_size;  // bytes
  uint8_t* buffer;
  VideoModeInfo mode;
  uint8_t mode_room[kVideoModeAreaSize - sizeof(VideoModeInfo)];
  VideoState border;
  VideoCursorInfo cursor;
  uint16_t cursor_row;
  uint16_t cursor_column;
};

// The display configuration.
struct VideoDisplayConfig {
  uint16_t adapter_class;  // 0 monochrome, 1 CGA, 2 EGA, 3 VGA
  uint16_t display_class;  // 0 monochrome, 1 colour, 2 enhanced colour, 3 analog colour, 4 other
  uint32_t memory_bytes;
};

// A write hook, called after a write with its position, data and count.
using VideoWriteHook = void (*)(uint16_t row, uint16_t column, const void* data, uint16_t count);

// Scroll edges: this value (or any beyond the screen) is the screen's edge.
inline constexpr uint16_t kVideoEdge = 0xFFFF;
// VideoBeep duration that means 10 ms.
inline constexpr uint16_t kVideoBeepShort = 0xFFFF;
// VideoBeep duration that starts the tone and returns at once; the tone sounds until a later
// VideoBeep with frequency 0 silences it.
inline constexpr uint16_t kVideoBeepSustained = 0;

struct VntVideo {
  Status (*VideoClearScreen)();                                      // 0
  Status (*VideoSaveScreen)(VideoScreenSave* save);                  // 1
  Status (*VideoRestoreScreen)(VideoScreenSave* save);               // 2
  Status (*VideoFreeScreen)(VideoScreenSave* save);                  // 3
  Status (*VideoBeep)(uint16_t frequency_hz, uint16_t duration_ms);  // 4
  Status (*VideoAddHook)(VideoWriteHook hook);                       // 5
  Status (*VideoRemoveHook)(VideoWriteHook hook);                    // 6
  Status (*VideoGetMode)(VideoModeInfo* info);                       // 7
  Status (*VideoSetMode)(const VideoModeInfo* info);                 // 8
  Status (*VideoGetConfig)(VideoDisplayConfig* config);              // 9
  Status (*VideoGetState)(VideoState* state);                        // 10
  Status (*VideoSetState)(const VideoState* state);                  // 11
  Status (*VideoWriteTty)(const char* text, uint16_t count);         // 12
  Status (*VideoWriteCharStrAttr)(const char* chars, uint16_t count, uint16_t row, uint16_t column,
                                  const uint8_t* attribute);  // 13
  Status (*VideoWriteCharStr)(const char* chars, uint16_t count, uint16_t row,
                              uint16_t column);  // 14
  Status (*VideoWriteCellStr)(const uint8_t* cells, uint16_t byte_count, uint16_t row,
                              uint16_t column);  // 15
  Status (*VideoWriteNAttr)(const uint8_t* attribute, uint16_t count, uint16_t row,
                            uint16_t column);  // 16
  Status (*VideoWriteNCell)(const uint8_t* cell, uint16_t count, uint16_t row,
                            uint16_t column);  // 17
  Status (*VideoWriteNChar)(const char* character, uint16_t count, uint16_t row,
                            uint16_t column);                    // 18
  Status (*VideoGetCursorPos)(uint16_t* row, uint16_t* column);  // 19
  Status (*VideoSetCursorPos)(uint16_t row, uint16_t column);    // 20
  Status (*VideoGetCursorType)(VideoCursorInfo* info);           // 21
  Status (*VideoSetCursorType)(const VideoCursorInfo* info);     // 22
  Status (*VideoScrollUp)(uint16_t top, uint16_t left, uint16_t bottom, uint16_t right,
                          uint16_t lines, const uint8_t* fill);  // 23
  Status (*VideoScrollDown)(uint16_t top, uint16_t left, uint16_t bottom, uint16_t right,
                            uint16_t lines, const uint8_t* fill);  // 24
  Status (*VideoScrollLeft)(uint16_t top, uint16_t left, uint16_t bottom, uint16_t right,
                            uint16_t columns, const uint8_t* fill);  // 25
  Status (*VideoScrollRight)(uint16_t top, uint16_t left, uint16_t bottom, uint16_t right,
                             uint16_t columns, const uint8_t* fill);  // 26
  Status (*VideoReadCellStr)(uint8_t* buffer, uint16_t* byte_count, uint16_t row,
                             uint16_t column);  // 27
  Status (*VideoReadCharStr)(char* buffer, uint16_t* count, uint16_t row,
                             uint16_t column);  // 28
};
static_assert(sizeof(VntVideo) == 29 * sizeof(void*));

// The library's state (rows and columns, the buffer, the cursor shape last set, the hook list)
// lives in storage the engine provides.
size_t VideoStateSize();
// Builds the library in `storage` (VideoStateSize() bytes, pointer-aligned) over the C library
// `clib` (heap blocks for saved screens, hook nodes and the BIOS records): reads the display
// configuration and the current mode. `log` may be null. ERR_NULL_POINTER without storage or
// C library, ERR_NO_MEMORY when the heap has no room for the BIOS records.
Status VideoInit(void* storage, const VntClib* clib, const VntLog* log);
// Ends the library: the hooks and the library's heap block are freed.
void VideoShutdown();
// The table of the library built last.
const VntVideo* VideoTable();
