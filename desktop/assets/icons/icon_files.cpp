/*
 * Wraps drawn pixels in icon containers built wholly in memory. encode_png turns RGBA rows into
 * PNG bytes, while make_ico and make_icns put finished PNG strings behind their own headers
 * without looking inside them. packaging_icons drives this path, drawing each size once and
 * reusing the bytes wherever that size is needed. PNG and ICNS numbers go high byte first and ICO
 * numbers low byte first, so the put helpers cannot be swapped.
 */
#include "icon_files.hpp"

#include <zlib.h>

#include <stdexcept>

#include "brand_icon.hpp"

namespace brevora::icons {

namespace {

void put_be32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}
void put_le16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}
void put_le32(std::string& out, std::uint32_t v) {
  put_le16(out, v & 0xffff);
  put_le16(out, v >> 16);
}

// The length counts the data alone, but the checksum also covers the type, which is why the two
// are joined first. A 13-byte IHDR announces 13 and is summed over 17 bytes.
void put_chunk(std::string& out, const char* type, const std::string& data) {
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  put_be32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

std::string png_of_size(int size) { return encode_png(size, size, draw_brand_icon(size)); }

}  // namespace

std::string encode_png(int width, int height, const std::vector<std::uint8_t>& rgba) {
  if (width <= 0 || height <= 0 || rgba.size() != static_cast<std::size_t>(width) * height * 4) {
    throw std::invalid_argument("the image's bytes do not match its size");
  }
  std::string raw;
  // Each row is one filter byte plus four bytes per pixel: 129 bytes at width 32, so 4128 for a 32
  // by 32 image.
  raw.reserve(static_cast<std::size_t>(height) * (1 + width * 4));
  for (int y = 0; y < height; ++y) {
    raw += '\0';  // no filter
    raw.append(reinterpret_cast<const char*>(&rgba[static_cast<std::size_t>(y) * width * 4]),
               static_cast<std::size_t>(width) * 4);
  }
  uLongf packed_size = compressBound(raw.size());
  std::string packed(packed_size, '\0');
  // packed_size goes in as the room available and comes back as the bytes written, so the buffer
  // must be cut to it afterwards.
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
                raw.size(), Z_BEST_COMPRESSION) != Z_OK) {
    throw std::runtime_error("the image could not be compressed");
  }
  packed.resize(packed_size);

  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  put_be32(header, static_cast<std::uint32_t>(width));
  put_be32(header, static_cast<std::uint32_t>(height));
  // The explicit length keeps the zero bytes; without it the string would end after the second
  // byte.
  header += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no filter set, no interlace
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", packed);
  put_chunk(png, "IEND", {});
  return png;
}

std::string make_ico(const std::vector<std::pair<int, std::string>>& pngs) {
  std::string out;
  put_le16(out, 0);  // reserved
  put_le16(out, 1);  // an icon, not a cursor
  put_le16(out, static_cast<std::uint32_t>(pngs.size()));
  // Image bytes start after the 6-byte header and one 16-byte entry per image, so four images put
  // the first at offset 70.
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(pngs.size());
  for (const auto& [side, png] : pngs) {
    if (side <= 0 || side > 256) throw std::invalid_argument("an icon image is larger than 256 pixels");
    out += static_cast<char>(side == 256 ? 0 : side);  // 0 stands for 256
    out += static_cast<char>(side == 256 ? 0 : side);
    out += '\0';  // no palette
    out += '\0';
    put_le16(out, 1);   // planes
    put_le16(out, 32);  // bits per pixel
    put_le32(out, static_cast<std::uint32_t>(png.size()));
    put_le32(out, offset);
    offset += static_cast<std::uint32_t>(png.size());
  }
  // The images must follow in the order of their entries, because the offsets were added up in
  // that order.
  for (const auto& entry : pngs) out += entry.second;
  return out;
}

std::string make_icns(const std::vector<std::pair<std::string, std::string>>& pngs) {
  std::string body;
  for (const auto& [type, png] : pngs) {
    if (type.size() != 4) throw std::invalid_argument("an ICNS element type has four characters");
    body += type;
    // The length includes the element's own 8-byte header, unlike the ICO entry, which counts the
    // image alone.
    put_be32(body, static_cast<std::uint32_t>(8 + png.size()));
    body += png;
  }
  std::string out = "icns";
  put_be32(out, static_cast<std::uint32_t>(8 + body.size()));
  return out + body;
}

std::vector<std::pair<std::string, std::string>> packaging_icons() {
  std::string p16 = png_of_size(16), p32 = png_of_size(32), p48 = png_of_size(48), p128 = png_of_size(128),
              p256 = png_of_size(256), p512 = png_of_size(512);
  return {
      {"icons/32x32.png", p32},
      {"icons/128x128.png", p128},
      {"icons/128x128@2x.png", p256},
      {"icons/icon.icns", make_icns({{"icp4", p16}, {"icp5", p32}, {"ic07", p128}, {"ic08", p256}, {"ic13", p256},
                                     {"ic09", p512}})},
      {"icons/icon.ico", make_ico({{16, p16}, {32, p32}, {48, p48}, {256, p256}})},
  };
}

}  // namespace brevora::icons
