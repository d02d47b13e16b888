// The recording handler table.
#include "pnrecorder.h"

#include <cstdarg>
#include <cstdio>

namespace pntest {

// The line is formatted into a fixed buffer, so vsnprintf cuts longer text at 399 characters and
// the terminator. What goes into calls is a copy, so the buffer may be reused by the next call.
void Recorder::Add(const char* format, ...) {
  char line[400];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  calls.emplace_back(line);
}

namespace {

// The handlers carry no type for their context, so it has to be a Recorder. Session points it at
// its own recorder before it opens its decoders.
Recorder& Rec(void* context) {
  return *static_cast<Recorder*>(context);
}

}  // namespace

std::string Hex(const uint8_t* data, uint32_t n) {
  std::string text;
  // Two hex digits and the terminator snprintf writes. The zero padding keeps byte boundaries
  // visible: 0x0A gives "0a".
  char two[3];
  for (uint32_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", data[i]);
    text += two;
  }
  return text;
}

namespace {

std::string RectText(const PnRect& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
         "," + std::to_string(r.bottom);
}

// The drawing code's bodies, as a test body: two bytes, then as many bytes as the second says,
// taken through Span in pieces of at most 3.
PnTask TestBody(PnDecoder& d, void* context, const char* name) {
  uint8_t head[2];
  co_await d.Read(head, 2);
  std::string data;
  // A count of 0 skips the loop, and the line then ends after the tag and a space.
  uint32_t left = head[1];
  while (left > 0) {
    const PnDecoder::SpanResult span = co_await d.Span(left < 3 ? left : 3);
    data += Hex(span.data, span.length);
    // Counted down by the length Span returned, not by the length asked for. A count of 7 asks for
    // 3, 3 and 1 bytes if each request is met in full.
    left -= span.length;
  }
  // Added only once the whole body has been read, so a body spread over several packets still
  // gives one line, the same for every way of cutting the stream.
  Rec(context).Add("%s %02x %s", name, head[0], data.c_str());
}

// A lambda without captures converts to the plain function pointer the table needs. The name is a
// string literal, so it stays valid while the coroutine is suspended between packets.
#define BODY(name) [](PnDecoder& d, void* context) { return TestBody(d, context, name); }

}  // namespace

// The entries are positional and must stand in the order of the members of PnHandlers. The table
// itself is const and shared; each Session copies it and sets the context in its copy.
const PnHandlers kRecordingHandlers = {
    nullptr,
    [](void* c, uint8_t index, uint16_t w, uint16_t h) {
      Rec(c).Add("mode %u %ux%u", index, w, h);
    },
    [](void* c, const PnBrush& b) {
      Recorder& r = Rec(c);
      const PnBrushDefinition& f = b.definition;
      switch (b.kind) {
        case PnBrushKind::kKeep:
          r.Add("brush keep");
          break;
        case PnBrushKind::kSolid:
          r.Add("brush solid %02x", b.colour);
          break;
        case PnBrushKind::kSelect:
          r.Add("brush select %u", b.slot);
          break;
        case PnBrushKind::kDefine:
        case PnBrushKind::kTransient:
          // Without an origin a "-" comes before the origin byte, which is printed all the same.
          // The string made by Hex lives until the end of this statement, so its c_str() is valid
          // throughout Add.
          r.Add("brush %s %u f=%02x %s h=%03x c=%02x/%02x o=%s%02x p=%s",
                b.kind == PnBrushKind::kDefine ? "define" : "transient", b.slot, f.flags,
                f.colour_pattern ? "colour" : (f.two_colour ? "two" : "sixteen"), f.handle,
                f.colour_one, f.colour_zero, f.has_origin ? "" : "-", f.origin,
                Hex(f.pattern, f.pattern_bytes).c_str());
          break;
      }
      // The brush is recorded before this answer is given, so a refused one still appears in the
      // calls.
      return b.slot != r.refuse_slot;
    },
    [](void* c, const PnRect& rect, PnRop rop) {
      Rec(c).Add("patblt %s rop=%02x%s", RectText(rect).c_str(), rop.index,
                 rop.uses_pattern ? " p" : "");
    },
    [](void* c, const PnRect& rect, int32_t sx, int32_t sy, PnRop rop) {
      Rec(c).Add("scrblt %s from %d,%d rop=%02x%s", RectText(rect).c_str(), sx, sy, rop.index,
                 rop.uses_pattern ? " p" : "");
    },
    [](void* c, const PnRect* rects, uint16_t count) {
      std::string text;
      for (uint16_t i = 0; i < count; ++i) {
        // The space goes before each rectangle, so an empty list reads "clip 0" with nothing after
        // it.
        text += ' ';
        text += RectText(rects[i]);
      }
      Rec(c).Add("clip %u%s", count, text.c_str());
    },
    [](void* c) { Rec(c).Add("fills begin"); },
    [](void* c, const PnRect& rect) { Rec(c).Add("fill %s", RectText(rect).c_str()); },
    [](void* c) { Rec(c).Add("fills end"); },
    BODY("bitmap"),
    BODY("pointer"),
    BODY("save"),
    BODY("restore"),
    BODY("bitmap_part"),
    BODY("bitmap_list"),
    BODY("lines"),
    BODY("lines_short"),
    BODY("text"),
    BODY("text_boxed"),
    BODY("text_clipped"),
    BODY("palette"),
};

// The cuts are packet sizes, not offsets: 10 bytes with cuts 3 and 4 go in as 3, 4 and 3. Their
// sum must not exceed the stream's size, or the last subtraction wraps. The last packet is sent
// even when nothing is left for it.
void Session::Feed(const Bytes& stream, const std::vector<size_t>& cuts) {
  size_t at = 0;
  for (size_t cut : cuts) {
    Packet(stream.data() + at, cut);
    at += cut;
  }
  Packet(stream.data() + at, stream.size() - at);
}

void Session::Packet(const uint8_t* data, size_t n) {
  // Input takes a 16-bit length, so one packet can hold at most 65535 bytes.
  const uint16_t length = static_cast<uint16_t>(n);
  const Status status = split ? PnInputSplit(low, high, data, length) : decoder.Input(data, length);
  // A failing status becomes a line among the calls, so comparing two decodings compares their
  // errors too. Feed goes on with the next packet afterwards.
  if (status != STATUS_SUCCESS) recorder.Add("status %u", status);
}

namespace {

// The memories and the work area belong to the recorder, not to this coroutine, so they last from
// one line order to the next. LinesShortReader shares them.
PnTask LinesReader(PnDecoder& d, void* context) {
  Recorder& r = Rec(context);
  co_await pnlines::ReadLinesOrder(d, r.lines_memory, *r.lines_work, r.lines_target);
}

PnTask LinesShortReader(PnDecoder& d, void* context) {
  Recorder& r = Rec(context);
  co_await pnlines::ReadLinesShortOrder(d, r.lines_memory, *r.lines_work, r.lines_target);
}

}  // namespace

void UseLineReaders(PnHandlers* handlers, Recorder* recorder) {
  pnlines::LinesTarget& t = recorder->lines_target;
  // The target and its drawer each keep a raw pointer to the recorder, which must therefore stay
  // at its address while the handlers are in use.
  t.context = recorder;
  t.drawer.context = recorder;
  t.drawer.segment = [](void* c, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    Rec(c).Add("line segment %d,%d %d,%d", x0, y0, x1, y1);
  };
  t.drawer.strips = [](void* c, const pnlines::StripBatch& b) {
    std::string lengths;
    for (uint32_t i = 0; i < b.count; ++i) {
      lengths += ' ';
      lengths += std::to_string(b.strips[i]);
    }
    Rec(c).Add("line strips %u%s %d,%d:%s", b.kind, b.up ? " up" : "", b.x, b.y, lengths.c_str());
  };
  t.drawer.dash = [](void* c, uint8_t kind, bool up, int32_t x, int32_t y, int32_t n) {
    Rec(c).Add("line dash %u%s %d,%d %d", kind, up ? " up" : "", x, y, n);
  };
  t.pen = [](void* c, uint8_t mix, uint8_t colour) { Rec(c).Add("line pen %u %u", mix, colour); };
  t.set_box = [](void* c, const PnRect& r) {
    Rec(c).Add("line box %s", RectText(r).c_str());
    return true;
  };
  t.clear_box = [](void* c) { Rec(c).Add("line box none"); };
  t.exclude = [](void* c, const PnRect& r) { Rec(c).Add("line exclude %s", RectText(r).c_str()); };
  t.unexclude = [](void* c) { Rec(c).Add("line unexclude"); };
  handlers->lines = LinesReader;
  handlers->lines_short = LinesShortReader;
}

// A new Session for each call, so nothing carries over from an earlier stream.
Calls Decode(const Bytes& stream, const std::vector<size_t>& cuts, bool line_readers) {
  Session run(line_readers);
  run.Feed(stream, cuts);
  return run.recorder.calls;
}

}  // namespace pntest
