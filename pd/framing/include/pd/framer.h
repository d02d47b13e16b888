// The framing driver FRAMER (FRAMER.DDL, PD type 9): in protocol mode every buffer from above goes
// out as one frame (pd/framing.h) and what arrives is collected into frames, checked and passed
// up one frame at a time; frames with a wrong CRC are dropped, and a line that strips bit 7 ends
// the connection with ERR_SEVEN_BIT_PATH. Before protocol mode everything passes unchanged.
//
// A frame goes down whole or not at all: the driver takes every buffer the frame needs before it
// writes the first, so a lack of buffers never leaves a piece of a frame on the line (the
// reliable-delivery driver above would keep that piece for retransmission and never complete it).
#pragma once

#include "machine/overlay.h"

const machine::ModuleDescriptor* FramerModule();
