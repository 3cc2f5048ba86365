/*
 * Writes and reads 8-bit palette PNGs through libpng, one byte per pixel, so colour numbers
 * survive a round trip unchanged. Both directions open the file, create libpng's two structs, set
 * the error jump and then move the pixels row by row. Failures come back as false, with the
 * structs destroyed and the file closed.
 */
#include "platform/posix/screenshot.h"

#include <cstdio>
#include <png.h>

#include "platform/backend.h"
#include "platform/palette.h"
#include "platform/screen.h"

namespace {
// Closes the file on every return path, including those taken after a libpng error.
struct File {
  std::FILE* f;
  ~File() {
    if (f != nullptr) std::fclose(f);
  }
};
}  // namespace

bool WriteIndexedPng(const std::string& path, const std::uint8_t* pixels, int width, int height) {
  File file{std::fopen(path.c_str(), "wb")};
  if (file.f == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  // A null info covers both failures, since it is also null when png could not be created.
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  // libpng reports errors by jumping back here, so this must be set before the calls below that
  // can fail.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file.f);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_color colours[16];
  // Palette entries hold red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7: 0xAA5500 gives
  // AA, 55, 00.
  for (int i = 0; i < 16; ++i)
    colours[i] = {static_cast<png_byte>(Palette[i] >> 16), static_cast<png_byte>(Palette[i] >> 8),
                  static_cast<png_byte>(Palette[i])};
  png_set_PLTE(png, info, colours, 16);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) png_write_row(png, const_cast<png_bytep>(pixels + y * width));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Pushes out what stdio still buffers, so that a failing write is reported; the destructor
  // ignores the result of fclose.
  return std::fflush(file.f) == 0;
}

bool WritePagePng(const std::string& path, int page) {
  return WriteIndexedPng(path, PagePixels(page), ScreenWidth, ScreenHeight);
}

bool ReadIndexedPng(const std::string& path, std::vector<std::uint8_t>& pixels, int& width, int& height) {
  File file{std::fopen(path.c_str(), "rb")};
  if (file.f == nullptr) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_init_io(png, file.f);
  png_read_info(png, info);
  // Only one byte per pixel fits the row size used below. Up to here the caller's outputs are
  // untouched; a later failure can leave them partly filled.
  if (png_get_color_type(png, info) != PNG_COLOR_TYPE_PALETTE || png_get_bit_depth(png, info) != 8) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  width = static_cast<int>(png_get_image_width(png, info));
  height = static_cast<int>(png_get_image_height(png, info));
  pixels.assign(static_cast<std::size_t>(width) * height, 0);
  for (int y = 0; y < height; ++y) png_read_row(png, pixels.data() + static_cast<std::size_t>(y) * width, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}
