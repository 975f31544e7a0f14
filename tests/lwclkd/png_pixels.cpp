/*
 * Decodes a PNG into packed RGB bytes and compares its pixels with hex colours; a failed read
 * leaves width and height 0, so looking up a pixel in it gives black.
 */
#include "png_pixels.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <png.h>

PngPixels ReadPng(const std::string &path) {
  PngPixels out;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
    out.fault = image.message;
    return out;
  }
  image.format = PNG_FORMAT_RGB;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.rgb.resize(PNG_IMAGE_SIZE(image));
  const png_color white = {255, 255, 255};
  // Stride 0 packs the rows without padding, which PixelAt's index relies on.
  if (png_image_finish_read(&image, &white, out.rgb.data(), 0, nullptr) == 0) {
    out.fault = image.message;
    out.width = out.height = 0;
    out.rgb.clear();
  }
  png_image_free(&image);
  return out;
}

Rgb PixelAt(const PngPixels &png, int x, int y) {
  if (x < 0 || y < 0 || x >= png.width || y >= png.height) {
    return Rgb{};
  }
  // At width 1200, pixel (2, 1) starts at byte (1200 + 2) * 3 = 3606.
  const std::size_t at = (static_cast<std::size_t>(y) * png.width + x) * 3;
  return Rgb{png.rgb[at], png.rgb[at + 1], png.rgb[at + 2]};
}

Rgb RgbOf(const char *hex) {
  unsigned v = 0;
  // Skips the '#': "#1f4fb4" gives 31, 79, 180.
  std::sscanf(hex + 1, "%6x", &v);
  return Rgb{static_cast<int>(v >> 16), static_cast<int>((v >> 8) & 0xff),
             static_cast<int>(v & 0xff)};
}

int ColourDistance(const Rgb &a, const Rgb &b) {
  return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}
