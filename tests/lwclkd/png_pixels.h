// A PNG file's pixels, read through libpng, for the tests that look at what
// a renderer drew.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Rgb {
  int r = 0, g = 0, b = 0;
};

struct PngPixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb; // row by row, 3 bytes a pixel, on white where transparent
  std::string fault;             // "" or why the file could not be read
};

PngPixels ReadPng(const std::string &path);

// The pixel at (x, y); black outside the image.
Rgb PixelAt(const PngPixels &png, int x, int y);

// "#1f4fb4" as a colour.
Rgb RgbOf(const char *hex);

// The largest difference of one channel.
int ColourDistance(const Rgb &a, const Rgb &b);
