// VNTXMS: the engine's use of the XMS driver: up to ten extended-memory blocks, reached through
// handles 1 to 10, and upper memory blocks for module images. Sizes are bytes and are rounded up
// to whole kilobytes for the driver. Every procedure that takes a handle answers
// ERR_XMS_BAD_REQUEST for a handle outside 1 to 10 or one not in use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/status.h"

struct VntClib;

// XmsFree's handle for "every block".
inline constexpr uint16_t kXmsAllHandles = 0xFFFF;
inline constexpr int kXmsBlockSlots = 10;

struct VntXms {
  // Allocates a block of `size` bytes in the first free slot; its handle (1 to 10) goes to
  // `handle`. 0, ERR_XMS_NOT_AVAILABLE, ERR_XMS_BAD_REQUEST (size 0), ERR_XMS_NO_HANDLE,
  // ERR_XMS_ALLOC_FAILED.
  Status (*XmsAlloc)(uint32_t size, uint16_t* handle);  // 0
  // Frees one block, or all of them for kXmsAllHandles: 0 or ERR_XMS_BAD_REQUEST.
  Status (*XmsFree)(uint16_t handle);  // 1
  // Copies `length` bytes at `offset` of the block into `buffer` (XmsRead) or from `buffer` into
  // the block (XmsWrite). Only the caller's `length` bytes are touched, whatever the length.
  // 0, ERR_XMS_BAD_REQUEST, ERR_XMS_MOVE_FAILED.
  Status (*XmsRead)(uint16_t handle, uint32_t offset, void* buffer, uint16_t length);  // 2
  Status (*XmsWrite)(uint16_t handle, uint32_t offset, const void* buffer,
                     uint16_t length);  // 3
  // Resizes a block to `size` bytes: 0, ERR_XMS_BAD_REQUEST, ERR_XMS_MOVE_FAILED.
  Status (*XmsRealloc)(uint16_t handle, uint32_t size);  // 4
  // Detects the driver and gives the largest free block in bytes (`largest_free` may be null):
  // 0 or ERR_XMS_NOT_AVAILABLE.
  Status (*XmsQuery)(uint32_t* largest_free);  // 5
  // An upper memory block of `paragraphs` paragraphs; its segment goes to `segment`. 0,
  // ERR_XMS_NOT_AVAILABLE (no driver, or the engine's UMB-use flag is set), ERR_NO_MEMORY.
  Status (*XmsRequestUmb)(uint16_t paragraphs, uint16_t* segment);  // 6
  // Gives an upper memory block back: 0, ERR_XMS_NOT_AVAILABLE, ERR_NO_MEMORY (the driver does
  // not know the segment).
  Status (*XmsReleaseUmb)(uint16_t segment);  // 7
};
static_assert(sizeof(VntXms) == 8 * sizeof(void*));

// The XMS library. Its state (the driver's entry, the ten block slots) lives in storage the
// engine provides.
struct XmsState;
size_t XmsStateSize();

// Builds the library in `storage` (XmsStateSize() bytes, pointer-aligned) and detects the XMS
// driver. The driver reads its move records from conventional memory, so the library takes one
// small block (the record and a bounce buffer for callers' buffers outside conventional memory)
// from `clib`'s heap. `umb_use_flag` is the engine's UMB-use word (may be null: treated as zero);
// while it is non-zero XmsRequestUmb and XmsReleaseUmb fail. 0 (also without a driver: the
// procedures then answer ERR_XMS_NOT_AVAILABLE), ERR_NULL_POINTER when `storage` or `clib` is
// null, or ERR_NO_MEMORY when the heap cannot give the block (moves then fail).
Status XmsInit(void* storage, const VntClib* clib, const uint16_t* umb_use_flag);
// Frees all ten block slots.
void XmsShutdown();
// The table of the library built last.
const VntXms* XmsTable();
