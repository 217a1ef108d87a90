/*
 * Hands out the PNG bytes linked into the program and decodes a PNG to pixels, checking its header
 * first so that stb_image sees only the accepted kind.
 */
#include "main/logo.h"

#include <stb_image.h>

#include <cstring>

extern const unsigned char logo_png[];
extern const std::size_t logo_png_size;

std::span<const std::uint8_t> embedded_logo_png() { return {logo_png, logo_png_size}; }

namespace {

// PNG header fields: the IHDR chunk must come first, at byte 8.
bool is_rgba8_png(std::span<const std::uint8_t> png) {
  static constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // The signature's 8 bytes and a whole IHDR chunk of 25 make 33, so the reads at 12, 24 and 25
  // stay inside.
  if (png.size() < 33 || std::memcmp(png.data(), signature, 8) != 0) return false;
  if (std::memcmp(png.data() + 12, "IHDR", 4) != 0) return false;
  std::uint8_t bit_depth = png[24], colour_type = png[25];
  return bit_depth == 8 && colour_type == 6;
}

}  // namespace

std::optional<RgbaImage> decode_rgba8_png(std::span<const std::uint8_t> png) {
  if (!is_rgba8_png(png) || png.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
  int width = 0, height = 0, channels = 0;
  stbi_uc* pixels =
      stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &width, &height, &channels, 4);
  if (!pixels) return std::nullopt;
  RgbaImage image;
  image.width = width;
  image.height = height;
  // Widened before multiplying, so the product is not computed in int.
  image.pixels.assign(pixels, pixels + static_cast<std::size_t>(width) * height * 4);
  stbi_image_free(pixels);
  return image;
}
