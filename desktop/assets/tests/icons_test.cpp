/*
 * Checks the packaged icon files at byte level and the compiled-in window icon against one of
 * them. `read` loads a file, the integer helpers pick fields out of its bytes, and `read_png`
 * validates one PNG and fills a `Png`. The ICO and ICNS tests walk their container's headers, cut
 * out each embedded image and give it to the same `read_png`. The files are looked for under
 * `BREVORA_ICONS_DIR`, which the build must define.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "app_config.hpp"
#include "icons/brand_icon.hpp"

using namespace brevora;

namespace {

// A file that cannot be opened gives an empty string, which the callers' signature or size checks
// then report.
std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// PNG and ICNS store numbers with the high byte first. Each byte goes through `uint8_t` because a
// plain `char` of 0x80 or more may be negative and would spread its sign over the result. The
// caller makes sure that four bytes are there.
std::uint32_t be32(const std::string& s, std::size_t at) {
  return (std::uint32_t(std::uint8_t(s[at])) << 24) | (std::uint32_t(std::uint8_t(s[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(s[at + 2])) << 8) | std::uint8_t(s[at + 3]);
}
// ICO stores the low byte first: the bytes 00 01 read as 256.
std::uint32_t le16(const std::string& s, std::size_t at) { return std::uint8_t(s[at]) | (std::uint8_t(s[at + 1]) << 8); }
std::uint32_t le32(const std::string& s, std::size_t at) { return le16(s, at) | (le16(s, at + 2) << 16); }

struct Png {
  std::uint32_t width = 0, height = 0;
  std::string pixels;  // RGBA rows without filter bytes; empty when not decodable
};

// Checks the signature and every chunk's CRC, and decodes 8-bit RGBA images written unfiltered.
::testing::AssertionResult read_png(const std::string& bytes, Png& png) {
  if (bytes.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)) != 0) return ::testing::AssertionFailure() << "no PNG signature";
  std::string idat;
  std::size_t at = 8;
  bool ended = false;
  // A chunk has 12 bytes besides its data: length, type and CRC, four each. The loop stops when
  // not even that much is left.
  while (at + 12 <= bytes.size()) {
    std::uint32_t len = be32(bytes, at);
    std::string type = bytes.substr(at + 4, 4);
    if (at + 12 + len > bytes.size()) return ::testing::AssertionFailure() << type << " runs past the end";
    // The CRC covers the type and the data but not the length field, hence the start at `at + 4`
    // and the size `len + 4`.
    std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + at + 4), len + 4));
    if (crc != be32(bytes, at + 8 + len)) return ::testing::AssertionFailure() << type << " has a wrong CRC";
    if (type == "IHDR") {
      png.width = be32(bytes, at + 8);
      png.height = be32(bytes, at + 12);
      if (bytes[at + 16] != 8 || bytes[at + 17] != 6) return ::testing::AssertionFailure() << "not 8-bit RGBA";
    }
    // The compressed stream may be split over several IDAT chunks, so the pieces are joined before
    // inflating.
    if (type == "IDAT") idat += bytes.substr(at + 8, len);
    // True only if IEND closes the file exactly; bytes after it make the check fail.
    if (type == "IEND") ended = at + 12 == bytes.size();
    at += 12 + len;
  }
  if (!ended) return ::testing::AssertionFailure() << "no IEND at the end";
  // Each row is a filter byte and four bytes per pixel. A 32 by 32 image needs 32 * 129 = 4128
  // bytes here and leaves 4096 in `pixels`.
  std::string raw(png.height * (1 + png.width * 4), '\0');
  uLongf raw_size = raw.size();
  // `raw_size` goes in as the capacity and comes out as the length produced, so both too much and
  // too little data are caught.
  if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &raw_size, reinterpret_cast<const Bytef*>(idat.data()), idat.size()) != Z_OK ||
      raw_size != raw.size()) {
    return ::testing::AssertionFailure() << "the image data does not inflate to its size";
  }
  for (std::uint32_t y = 0; y < png.height; ++y) {
    std::size_t row = y * (1 + png.width * 4);
    // Other filter types would need the pixels rebuilt from their neighbours, which this reader
    // does not do.
    if (raw[row] != 0) return ::testing::AssertionFailure() << "a filtered row";
    png.pixels += raw.substr(row + 1, png.width * 4);
  }
  return ::testing::AssertionSuccess();
}

}  // namespace

TEST(Icons, PackagingPngsHaveTheirNamedSizes) {
  struct Case {
    const char* path;
    std::uint32_t side;
  } cases[] = {{"icons/32x32.png", 32}, {"icons/128x128.png", 128}, {"icons/128x128@2x.png", 256}};
  for (const auto& c : cases) {
    Png png;
    ASSERT_TRUE(read_png(read(std::string(BREVORA_ICONS_DIR) + "/" + c.path), png)) << c.path;
    EXPECT_EQ(png.width, c.side) << c.path;
    EXPECT_EQ(png.height, c.side) << c.path;
  }
}

TEST(Icons, TheWindowIconIsTheSmallPackagingIconDecoded) {
  WindowIcon icon = default_window_icon();
  EXPECT_EQ(icon.width, 32);
  EXPECT_EQ(icon.height, 32);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  Png png;
  ASSERT_TRUE(read_png(read(std::string(BREVORA_ICONS_DIR) + "/icons/32x32.png"), png));
  EXPECT_EQ(png.pixels, std::string(icon.rgba.begin(), icon.rgba.end()));
  // A drawn mark, not an empty square: transparent corners, an opaque middle.
  EXPECT_EQ(icon.rgba[3], 0);
  // The alpha byte of the pixel in column 16 of row 16: (16 * 32 + 16) * 4 + 3 = 2115.
  EXPECT_EQ(icon.rgba[(16 * 32 + 16) * 4 + 3], 255);
}

TEST(Icons, IcoDirectoryPointsAtPngImagesOfItsSizes) {
  std::string ico = read(std::string(BREVORA_ICONS_DIR) + "/icons/icon.ico");
  ASSERT_GE(ico.size(), 6u);
  EXPECT_EQ(le16(ico, 0), 0u);
  EXPECT_EQ(le16(ico, 2), 1u);
  std::uint32_t count = le16(ico, 4);
  ASSERT_GE(count, 1u);
  ASSERT_GE(ico.size(), 6 + 16 * count);
  // The first image has to start right after the 6-byte header and the 16-byte entries; with three
  // images that is byte 54.
  std::uint32_t end = 6 + 16 * count;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::size_t e = 6 + 16 * i;
    // A side is stored in one byte, so 256 does not fit and is written as 0.
    std::uint32_t side = std::uint8_t(ico[e]) == 0 ? 256 : std::uint8_t(ico[e]);
    EXPECT_EQ(le16(ico, e + 4), 1u);
    EXPECT_EQ(le16(ico, e + 6), 32u);
    std::uint32_t size = le32(ico, e + 8), offset = le32(ico, e + 12);
    ASSERT_EQ(offset, end) << "image " << i << " does not follow the one before";
    ASSERT_LE(offset + size, ico.size());
    Png png;
    ASSERT_TRUE(read_png(ico.substr(offset, size), png)) << "image " << i;
    EXPECT_EQ(png.width, side);
    EXPECT_EQ(png.height, side);
    // Moving `end` along makes the images follow each other without gaps, and after the loop it
    // must equal the file size.
    end = offset + size;
  }
  EXPECT_EQ(end, ico.size());
}

TEST(Icons, IcnsElementsFillTheFileAndHoldPngsOfTheirTypeSize) {
  std::string icns = read(std::string(BREVORA_ICONS_DIR) + "/icons/icon.icns");
  ASSERT_GE(icns.size(), 8u);
  EXPECT_EQ(icns.substr(0, 4), "icns");
  EXPECT_EQ(be32(icns, 4), icns.size());
  // Element types and the pixel side each must hold. "ic08" and "ic13" share 256 because the
  // latter is the double-density form of 128.
  const std::pair<const char*, std::uint32_t> sides[] = {{"icp4", 16}, {"icp5", 32}, {"ic07", 128},
                                                         {"ic08", 256}, {"ic13", 256}, {"ic09", 512}};
  std::size_t at = 8, elements = 0;
  while (at < icns.size()) {
    ASSERT_LE(at + 8, icns.size());
    std::string type = icns.substr(at, 4);
    std::uint32_t len = be32(icns, at + 4);
    // The length includes the element's own 8-byte header. A smaller value would make `len - 8`
    // wrap around below, and 0 would keep the loop from advancing.
    ASSERT_GE(len, 8u);
    ASSERT_LE(at + len, icns.size()) << type;
    std::uint32_t side = 0;
    for (const auto& [t, s] : sides) {
      if (type == t) side = s;
    }
    // A side of 0 means that no table row matched, so a new element type has to be added to
    // `sides` first.
    ASSERT_NE(side, 0u) << "unknown element " << type;
    Png png;
    ASSERT_TRUE(read_png(icns.substr(at + 8, len - 8), png)) << type;
    EXPECT_EQ(png.width, side) << type;
    at += len;
    ++elements;
  }
  EXPECT_EQ(at, icns.size());
  EXPECT_GE(elements, 3u);
}
