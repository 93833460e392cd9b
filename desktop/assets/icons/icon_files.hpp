#pragma once
// The icon file formats the packaging needs: PNG (8-bit RGBA, no interlace), Windows ICO and
// Apple ICNS, both holding PNG images.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace brevora::icons {

std::string encode_png(int width, int height, const std::vector<std::uint8_t>& rgba);

// Each entry: the image's side in pixels (at most 256) and its PNG bytes.
std::string make_ico(const std::vector<std::pair<int, std::string>>& pngs);

// Each entry: a four-character ICNS element type naming a PNG size ("icp5", "ic07", ...) and the
// PNG bytes.
std::string make_icns(const std::vector<std::pair<std::string, std::string>>& pngs);

// The packaging icon set, by path ("icons/32x32.png", ...), in the configuration's order.
std::vector<std::pair<std::string, std::string>> packaging_icons();

}  // namespace brevora::icons
