/*
 * Turns a decoded part into a one-bit greyscale PNG in memory and, if asked, writes it to disk.
 * EncodePartPng has libpng send its output through AppendData into the caller's vector, so a file
 * is opened only after the encoding has succeeded. libpng reports errors by jumping back to the
 * setjmp, where the writer is freed and the partial output dropped.
 */
#include "page_png.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <memory>

namespace printer {
namespace {

void AppendData(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

void NoFlush(png_structp) {}

}  // namespace

bool EncodePartPng(const DecodedPart& part, std::vector<uint8_t>& png, std::string* error) {
  png.clear();
  // The exact size match is what keeps the row pointers below inside dots.
  if (part.lines == 0 || part.lineBytes == 0 ||
      part.dots.size() != static_cast<size_t>(part.lines) * part.lineBytes) {
    if (error) *error = "the part has no lines to draw";
    return false;
  }
  png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (writer == nullptr) {
    if (error) *error = "libpng could not start";
    return false;
  }
  png_infop info = png_create_info_struct(writer);
  // Rows are inverted copies (PNG grey 0 is black, a dot bit is 1); kept outside the jump.
  std::vector<uint8_t> row(part.lineBytes);
  // setjmp returns 0 when first called and non-zero after a libpng error below, so both failures
  // share this clean-up.
  if (info == nullptr || setjmp(png_jmpbuf(writer))) {
    png_destroy_write_struct(&writer, &info);
    png.clear();
    if (error) *error = "libpng failed to encode the part";
    return false;
  }
  png_set_write_fn(writer, &png, AppendData, NoFlush);
  png_set_IHDR(writer, info, part.lineBytes * 8u, part.lines, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(writer, info);
  for (uint32_t y = 0; y < part.lines; ++y) {
    const uint8_t* src = part.dots.data() + static_cast<size_t>(y) * part.lineBytes;
    // PNG takes the high bit as the leftmost pixel, so 0x80 becomes 0x7F: one black pixel, then
    // seven white.
    for (uint32_t i = 0; i < part.lineBytes; ++i) row[i] = static_cast<uint8_t>(~src[i]);
    png_write_row(writer, row.data());
  }
  png_write_end(writer, nullptr);
  png_destroy_write_struct(&writer, &info);
  return true;
}

bool WritePartPng(const DecodedPart& part, const std::string& path, std::string* error) {
  std::vector<uint8_t> png;
  if (!EncodePartPng(part, png, error)) return false;
  // The deleter closes the file on both later returns and is not run for a null pointer.
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!file) {
    if (error) *error = "cannot create " + path;
    return false;
  }
  if (std::fwrite(png.data(), 1, png.size(), file.get()) != png.size()) {
    if (error) *error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace printer
