/*
 * Recovers characters and colours from the pixels of a window picture. The chosen font is first
 * turned into a map from glyph rows to character code; each two-coloured cell is then reduced to a
 * one-bit pattern for either ink and looked up in that map. The text reader builds on the cell
 * reader and adds the row breaks and UTF-8.
 */
#include "windowtext.h"

#include <algorithm>
#include <array>
#include <map>

#include "machine/cp437.h"
#include "machine/windowfont.h"

namespace machine {

namespace {

// A glyph's rows, those below an 8-line cell left 0. A key of fixed size: g++ 12's optimiser
// reports a false overread in comparing byte vectors of unknown length.
using GlyphRows = std::array<uint8_t, 16>;

// Glyph rows -> code, printable ASCII first.
std::map<GlyphRows, int> GlyphIndex(int cell_height) {
  std::map<GlyphRows, int> index;
  auto add = [&](int code) {
    const uint8_t* rows = cell_height == 16 ? kWindowFont8x16[code] : kWindowFont8x8[code];
    GlyphRows key{};
    std::copy(rows, rows + cell_height, key.begin());
    index.emplace(key, code);
  };
  for (int code = 0x20; code < 0x7F; ++code) add(code);
  // emplace leaves an existing key alone, so this pass over all the codes cannot displace a
  // printable one with the same rows.
  for (int code = 0; code < 256; ++code) add(code);
  return index;
}

}  // namespace

std::vector<PictureCell> ReadPictureCells(const WindowPicture& picture, int cell_height) {
  const std::map<GlyphRows, int> index = GlyphIndex(cell_height);
  const int columns = picture.width / 8;
  const int rows = picture.height / cell_height;
  std::vector<PictureCell> cells;
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      // The cell's colours: the first pixel's and the first other one.
      const uint32_t first = picture.at(column * 8, row * cell_height);
      // While other equals first, no second colour has been met; a third colour clears two, and
      // the cell keeps character -1.
      uint32_t other = first;
      bool two = true;
      for (int y = 0; y < cell_height; ++y) {
        for (int x = 0; x < 8; ++x) {
          const uint32_t p = picture.at(column * 8 + x, row * cell_height + y);
          if (p == first) continue;
          if (other == first) other = p;
          if (p != other) two = false;
        }
      }
      PictureCell cell;
      if (other == first) {
        cell = {' ', first, first};
      } else if (two) {
        // Either colour may be the ink.
        for (uint32_t ink : {other, first}) {
          GlyphRows bits{};
          for (int y = 0; y < cell_height; ++y) {
            for (int x = 0; x < 8; ++x) {
              if (picture.at(column * 8 + x, row * cell_height + y) == ink) {
                // The leftmost pixel is the top bit: x = 0 sets 80h, x = 7 sets 01h.
                bits[static_cast<size_t>(y)] |= static_cast<uint8_t>(0x80 >> x);
              }
            }
          }
          auto it = index.find(bits);
          // When a pattern and its inverse are both glyphs, the lower code wins, whichever ink was
          // tried first.
          if (it != index.end() && (cell.character < 0 || it->second < cell.character)) {
            cell = {it->second, ink, ink == first ? other : first};
          }
        }
      }
      cells.push_back(cell);
    }
  }
  return cells;
}

std::vector<std::string> ReadPictureText(const WindowPicture& picture, int cell_height) {
  const std::vector<PictureCell> cells = ReadPictureCells(picture, cell_height);
  const size_t columns = picture.width / 8;
  std::vector<std::string> text;
  for (size_t i = 0; i < cells.size(); ++i) {
    // A picture 640 pixels wide has 80 columns, so cell 80 starts the second row. With no columns
    // there are no cells, and the remainder is not taken.
    if (i % columns == 0) text.emplace_back();
    if (cells[i].character < 0) {
      text.back() += '?';
    } else {
      AppendCp437Utf8(&text.back(), static_cast<uint8_t>(cells[i].character));
    }
  }
  return text;
}

}  // namespace machine
