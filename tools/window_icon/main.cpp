// window_icon ICON.ico OUT.cpp
//
// Decodes the largest image of the icon group (a 256 x 256 PNG) into straight
// RGBA and writes it as constant data: config::window_icon_rgba() returns the
// 262,144 bytes in place.
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <zlib.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t le16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }
std::uint32_t le32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint32_t be32(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

bool fail(const std::string& why) {
  std::cerr << "window_icon: " << why << "\n";
  return false;
}

// The image whose group entry says 256 x 256 (written as 0 x 0).
bool largest_png(const Bytes& ico, Bytes& png) {
  if (ico.size() < 6 || le16(&ico[0]) != 0 || le16(&ico[2]) != 1) return fail("not an icon file");
  const std::uint32_t count = le16(&ico[4]);
  if (ico.size() < 6 + 16 * static_cast<std::size_t>(count)) return fail("truncated icon directory");
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* e = &ico[6 + 16 * i];
    if (e[0] != 0 || e[1] != 0) continue;
    const std::uint32_t size = le32(e + 8), offset = le32(e + 12);
    if (offset > ico.size() || size > ico.size() - offset) return fail("icon image outside the file");
    png.assign(ico.begin() + offset, ico.begin() + offset + size);
    return true;
  }
  return fail("no 256 x 256 image in the icon group");
}

std::uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// 8-bit RGB or RGBA, not interlaced: what the icon script writes.
bool decode_png(const Bytes& png, std::uint32_t& width, std::uint32_t& height, Bytes& rgba) {
  static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (png.size() < 8 || std::memcmp(png.data(), kSignature, 8) != 0) return fail("the image is not a PNG");
  Bytes idat;
  int colour = -1;
  for (std::size_t pos = 8; pos + 12 <= png.size();) {
    const std::uint32_t length = be32(&png[pos]);
    if (length > png.size() - pos - 12) return fail("truncated PNG chunk");
    const std::uint8_t* data = &png[pos + 8];
    const std::string kind(reinterpret_cast<const char*>(&png[pos + 4]), 4);
    if (kind == "IHDR") {
      if (length != 13) return fail("bad PNG header");
      width = be32(data);
      height = be32(data + 4);
      colour = data[9];
      if (data[8] != 8 || (colour != 2 && colour != 6) || data[12] != 0) {
        return fail("only 8-bit, non-interlaced RGB or RGBA PNGs are supported");
      }
    } else if (kind == "IDAT") {
      idat.insert(idat.end(), data, data + length);
    } else if (kind == "IEND") {
      break;
    }
    pos += 12 + length;
  }
  if (colour < 0) return fail("PNG without header");
  const std::size_t channels = colour == 6 ? 4 : 3;
  const std::size_t stride = width * channels;
  Bytes raw((stride + 1) * height);
  uLongf raw_size = raw.size();
  if (uncompress(raw.data(), &raw_size, idat.data(), idat.size()) != Z_OK || raw_size != raw.size()) {
    return fail("PNG image data does not inflate to its size");
  }
  Bytes prev(stride, 0), line(stride);
  rgba.clear();
  rgba.reserve(std::size_t{width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t filter = raw[y * (stride + 1)];
    const std::uint8_t* in = &raw[y * (stride + 1) + 1];
    for (std::size_t i = 0; i < stride; ++i) {
      const int a = i >= channels ? line[i - channels] : 0;
      const int b = prev[i];
      const int c = i >= channels ? prev[i - channels] : 0;
      int v = in[i];
      switch (filter) {
        case 0: break;
        case 1: v += a; break;
        case 2: v += b; break;
        case 3: v += (a + b) / 2; break;
        case 4: v += paeth(a, b, c); break;
        default: return fail("unknown PNG filter type");
      }
      line[i] = static_cast<std::uint8_t>(v);
    }
    for (std::uint32_t x = 0; x < width; ++x) {
      rgba.insert(rgba.end(), &line[x * channels], &line[x * channels] + 3);
      rgba.push_back(channels == 4 ? line[x * channels + 3] : 255);
    }
    prev.swap(line);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: window_icon ICON.ico OUT.cpp\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const Bytes ico(std::istreambuf_iterator<char>(in), {});
  Bytes png, rgba;
  std::uint32_t width = 0, height = 0;
  if (!in.good() && !in.eof()) return fail(std::string("cannot read ") + argv[1]), 1;
  if (!largest_png(ico, png) || !decode_png(png, width, height, rgba)) return 1;
  if (width != 256 || height != 256) return fail("the largest image is not 256 x 256"), 1;

  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << "// Generated by tools/window_icon from icons/icon.ico. Do not edit.\n"
         "#include <cstdint>\n#include <span>\n\nnamespace {\n\nconstexpr std::uint8_t kPixels[] = {\n";
  static const char* const kHex = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < rgba.size(); ++i) {
    text += "0x";
    text += kHex[rgba[i] >> 4];
    text += kHex[rgba[i] & 15];
    text += i % 32 == 31 ? ",\n" : ",";
  }
  out << text << "};\n\n}  // namespace\n\nnamespace config {\n\n"
      << "std::span<const std::uint8_t> window_icon_rgba() { return kPixels; }\n\n}  // namespace config\n";
  if (!out) return fail(std::string("cannot write ") + argv[2]), 1;
  return 0;
}
