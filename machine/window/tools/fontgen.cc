// Build tool: turns console fonts in the PC Screen Font format (version 1, gzip-compressed, with
// their Unicode tables) into the window front end's code page 437 fonts, 8x16 and 8x8. Each of
// the 256 codes takes the glyph of its Unicode character (machine/cp437.h). A font's table may
// list a character under a glyph that only stands in for it (a single-line corner for a double
// one): a glyph drawn for the character is one whose list starts with it. The 8x16 code takes
// the drawn glyph, else the stand-in; the 8x8 code the drawn glyph of the first 8x8 font that
// has one, else the 8x16 glyph halved (each pair of rows joined).
//
//   fontgen OUTPUT.cc FONT8X16.psf.gz FONT8X8.psf.gz...
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "machine/cp437.h"

namespace {

struct Font {
  unsigned height = 0;
  std::vector<uint8_t> glyphs;        // height bytes a glyph
  std::map<uint16_t, size_t> drawn;   // character -> the first glyph whose list starts with it
  std::map<uint16_t, size_t> listed;  // character -> the first glyph that lists it
};

bool ReadGzip(const char* path, std::vector<uint8_t>* out) {
  gzFile f = gzopen(path, "rb");
  if (f == nullptr) return false;
  uint8_t buffer[4096];
  int n;
  while ((n = gzread(f, buffer, sizeof buffer)) > 0) out->insert(out->end(), buffer, buffer + n);
  const bool ok = n == 0;
  gzclose(f);
  return ok;
}

// Version 1: 36h 04h, mode (bit 0: 512 glyphs, bit 1: a Unicode table), height; the glyphs; then
// for each glyph its characters as 16-bit words, FFFEh starting a sequence (not used here) and
// FFFFh ending the glyph's list.
bool ParseFont(const std::vector<uint8_t>& data, Font* font, std::string* error) {
  if (data.size() < 4 || data[0] != 0x36 || data[1] != 0x04) {
    *error = "not a version 1 PC Screen Font";
    return false;
  }
  const size_t count = (data[2] & 1) ? 512 : 256;
  font->height = data[3];
  if (font->height == 0 || font->height > 32 || !(data[2] & 2)) {
    *error = "no Unicode table, or a height other than 1 to 32";
    return false;
  }
  const size_t glyph_bytes = count * font->height;
  if (data.size() < 4 + glyph_bytes) {
    *error = "the glyphs are cut short";
    return false;
  }
  font->glyphs.assign(data.begin() + 4, data.begin() + 4 + static_cast<long>(glyph_bytes));
  size_t glyph = 0;
  bool sequence = false, first = true;
  for (size_t at = 4 + glyph_bytes; at + 1 < data.size() && glyph < count; at += 2) {
    const uint16_t u = static_cast<uint16_t>(data[at] | (data[at + 1] << 8));
    if (u == 0xFFFF) {
      ++glyph;
      sequence = false;
      first = true;
    } else if (u == 0xFFFE) {
      sequence = true;
    } else if (!sequence) {
      if (first) font->drawn.emplace(u, glyph);
      font->listed.emplace(u, glyph);
      first = false;
    }
  }
  return true;
}

bool LoadFont(const char* path, Font* font) {
  std::vector<uint8_t> data;
  std::string error = "cannot be read";
  if (ReadGzip(path, &data) && ParseFont(data, font, &error)) return true;
  std::fprintf(stderr, "fontgen: %s: %s\n", path, error.c_str());
  return false;
}

const uint8_t* Glyph(const Font& font, const std::map<uint16_t, size_t>& table, uint8_t code) {
  auto it = table.find(machine::kCp437Unicode[code]);
  if (it == table.end()) return nullptr;
  return &font.glyphs[it->second * font.height];
}

void WriteTable(FILE* out, const char* name, unsigned height,
                const std::vector<std::vector<uint8_t>>& glyphs) {
  std::fprintf(out, "const uint8_t %s[256][%u] = {\n", name, height);
  for (unsigned code = 0; code < 256; ++code) {
    std::fprintf(out, "    {");
    for (unsigned row = 0; row < height; ++row) {
      std::fprintf(out, "%s0x%02X", row ? ", " : "", glyphs[code][row]);
    }
    std::fprintf(out, "},  // %02X\n", code);
  }
  std::fprintf(out, "};\n\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: fontgen OUTPUT.cc FONT8X16.psf.gz FONT8X8.psf.gz...\n");
    return 2;
  }
  Font large;
  std::vector<Font> small(static_cast<size_t>(argc - 3));
  if (!LoadFont(argv[2], &large)) return 1;
  for (size_t i = 0; i < small.size(); ++i) {
    if (!LoadFont(argv[3 + i], &small[i])) return 1;
    if (small[i].height != 8) {
      std::fprintf(stderr, "fontgen: %s is not 8 lines high\n", argv[3 + i]);
      return 1;
    }
  }
  if (large.height != 16) {
    std::fprintf(stderr, "fontgen: %s is not 16 lines high\n", argv[2]);
    return 1;
  }
  std::vector<std::vector<uint8_t>> glyphs16(256), glyphs8(256);
  for (unsigned code = 0; code < 256; ++code) {
    const uint8_t c = static_cast<uint8_t>(code);
    const uint8_t* g16 = Glyph(large, large.drawn, c);
    if (g16 == nullptr) g16 = Glyph(large, large.listed, c);
    if (g16 == nullptr) {
      std::fprintf(stderr, "fontgen: %s has no glyph for U+%04X (code %02X)\n", argv[2],
                   machine::kCp437Unicode[code], code);
      return 1;
    }
    glyphs16[code].assign(g16, g16 + 16);
    const uint8_t* g8 = nullptr;
    for (size_t i = 0; i < small.size() && g8 == nullptr; ++i) {
      g8 = Glyph(small[i], small[i].drawn, c);
    }
    if (g8 != nullptr) {
      glyphs8[code].assign(g8, g8 + 8);
    } else {
      for (unsigned row = 0; row < 8; ++row) {
        glyphs8[code].push_back(static_cast<uint8_t>(g16[2 * row] | g16[2 * row + 1]));
      }
    }
  }
  FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) {
    std::fprintf(stderr, "fontgen: %s cannot be written\n", argv[1]);
    return 1;
  }
  std::fprintf(out,
               "// Made by fontgen at build time from the console fonts the build found; do not "
               "edit.\n#include \"machine/windowfont.h\"\n\nnamespace machine {\n\n");
  WriteTable(out, "kWindowFont8x16", 16, glyphs16);
  WriteTable(out, "kWindowFont8x8", 8, glyphs8);
  std::fprintf(out, "}  // namespace machine\n");
  return std::fclose(out) == 0 ? 0 : 1;
}
