/*
 * Converts a palette-indexed graphics screen to 8-bit RGB, and RGB to PNG bytes in memory and
 * back, through libpng. WriteScreenPng chains the outward path: GraphicsPicture looks up the
 * colours, EncodePng compresses them, and only a complete encoding reaches the host file.
 * DecodePng reads in two steps, the header first, so that the pixel buffer has its size before the
 * rows arrive. Both codecs return false on failure and leave their output empty.
 */
#include "machine/pngdump.h"

#include <png.h>

#include <cstdio>
#include <cstring>

namespace machine {
namespace {

constexpr uint32_t kMaxSide = 8192;

// A 6-bit DAC component as 8 bits: the top bits repeated below, so 63 becomes 255.
uint8_t Widen(uint8_t six) {
  // Without the mask a stray high bit would reach the repeated low bits: 0x40 would give 4 instead
  // of 0.
  six &= 0x3F;
  return static_cast<uint8_t>((six << 2) | (six >> 4));
}

void WriteToVector(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

void FlushNothing(png_structp) {}

struct Reader {
  const std::vector<uint8_t>* in;
  size_t at;
};

void ReadFromVector(png_structp png, png_bytep data, png_size_t length) {
  auto* r = static_cast<Reader*>(png_get_io_ptr(png));
  // The position never passes the end, so this subtraction cannot wrap. png_error does not return;
  // it jumps to the setjmp of the step under way.
  if (length > r->in->size() - r->at) png_error(png, "truncated");
  std::memcpy(data, r->in->data() + r->at, length);
  r->at += length;
}

// The reading steps, each under an error jump of its own: libpng leaves them by longjmp, so no
// object with a destructor lives in them.
bool ReadHeader(png_structp p, png_infop info, Reader* reader, uint32_t* width, uint32_t* height) {
  if (setjmp(png_jmpbuf(p))) return false;
  png_set_read_fn(p, reader, &ReadFromVector);
  // A header claiming a side above 8192 fails in png_read_info, before DecodePng allocates the
  // pixels.
  png_set_user_limits(p, kMaxSide, kMaxSide);
  png_read_info(p, info);
  // Palette, low-depth, 16-bit, alpha and grey images are all brought to 8-bit RGB, the one layout
  // RgbImage holds here.
  png_set_expand(p);
  png_set_strip_16(p);
  png_set_strip_alpha(p);
  png_set_gray_to_rgb(p);
  png_set_interlace_handling(p);
  // The row size reflects the transforms only after this update, so the check for three bytes a
  // pixel must follow it.
  png_read_update_info(p, info);
  *width = png_get_image_width(p, info);
  *height = png_get_image_height(p, info);
  return png_get_rowbytes(p, info) == size_t{*width} * 3;
}

bool ReadRows(png_structp p, png_bytep* rows) {
  if (setjmp(png_jmpbuf(p))) return false;
  png_read_image(p, rows);
  // Reading on to the end chunk makes a file cut off after its pixels fail too.
  png_read_end(p, nullptr);
  return true;
}

}  // namespace

RgbImage GraphicsPicture(const GraphicsScreen& screen) {
  RgbImage image;
  if (screen.pixels == nullptr || screen.dac == nullptr) return image;
  image.width = screen.width;
  image.height = screen.height;
  image.rgb.resize(size_t{image.width} * image.height * 3);
  uint8_t* out = image.rgb.data();
  for (uint32_t y = 0; y < image.height; ++y) {
    // Source rows are bytes_per_line apart, which may exceed the width; the output rows are packed
    // without gaps.
    const uint8_t* row = screen.pixels + size_t{y} * screen.bytes_per_line;
    for (uint32_t x = 0; x < image.width; ++x) {
      const uint8_t* dac = screen.dac[row[x]];
      *out++ = Widen(dac[0]);
      *out++ = Widen(dac[1]);
      *out++ = Widen(dac[2]);
    }
  }
  return image;
}

// libpng reports errors by longjmp; nothing with a destructor is made after the setjmp, and the
// output vector (reached through the structure) stays valid.
bool EncodePng(const RgbImage& image, std::vector<uint8_t>* png) {
  png->clear();
  if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide ||
      image.rgb.size() != size_t{image.width} * image.height * 3) {
    return false;
  }
  png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (p == nullptr) return false;
  png_infop info = png_create_info_struct(p);
  // A libpng error in any later call lands here, so this branch frees both structures and drops
  // the partly written bytes.
  if (info == nullptr || setjmp(png_jmpbuf(p))) {
    png_destroy_write_struct(&p, &info);
    png->clear();
    return false;
  }
  png_set_write_fn(p, png, &WriteToVector, &FlushNothing);
  png_set_IHDR(p, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(p, info);
  for (uint32_t y = 0; y < image.height; ++y) {
    png_write_row(p, image.rgb.data() + size_t{y} * image.width * 3);
  }
  png_write_end(p, nullptr);
  png_destroy_write_struct(&p, &info);
  return true;
}

bool DecodePng(const std::vector<uint8_t>& png, RgbImage* image) {
  *image = RgbImage{};
  if (png.size() < 8 || png_sig_cmp(png.data(), 0, 8) != 0) return false;
  png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (p == nullptr) return false;
  png_infop info = png_create_info_struct(p);
  // libpng keeps a pointer to this reader, which carries the read position from the header step to
  // the rows and must outlive both.
  Reader reader{&png, 0};
  uint32_t width = 0, height = 0;
  bool ok = info != nullptr && ReadHeader(p, info, &reader, &width, &height);
  if (ok) {
    image->width = width;
    image->height = height;
    image->rgb.resize(size_t{width} * height * 3);
    std::vector<png_bytep> rows(height);
    for (uint32_t y = 0; y < height; ++y) rows[y] = image->rgb.data() + size_t{y} * width * 3;
    ok = ReadRows(p, rows.data());
  }
  png_destroy_read_struct(&p, &info, nullptr);
  if (!ok) *image = RgbImage{};
  return ok;
}

bool WriteScreenPng(Video& video, const std::string& host_path) {
  GraphicsScreen screen;
  std::vector<uint8_t> png;
  if (!video.ReadGraphics(&screen) || !EncodePng(GraphicsPicture(screen), &png)) return false;
  std::FILE* f = std::fopen(host_path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool written = std::fwrite(png.data(), 1, png.size(), f) == png.size();
  // The close comes first so that it happens even after a short write; it also flushes buffered
  // bytes, so a write error may show only here.
  return std::fclose(f) == 0 && written;
}

}  // namespace machine
