/*
 * Draws by testing sixteen points in each pixel against a rounded tile and, within it, three
 * rounded bands. The hits are averaged into a colour and a coverage value. Shapes are given as
 * fractions of the side, so the same numbers work at different sizes.
 */
#include "brand_icon.hpp"

#include <algorithm>
#include <cmath>

namespace brevora::icons {

namespace {

struct Rounded {
  double x0, y0, x1, y1, r;
  bool contains(double x, double y) const {
    if (x < x0 || x > x1 || y < y0 || y > y1) return false;
    // How far the point lies outside the span between the corner centres, or zero within it. At
    // (0.05, 0.05) in the tile both are 0.19, and 0.0722 exceeds 0.04, so the corner is cut.
    double dx = std::max({x0 + r - x, 0.0, x - (x1 - r)});
    double dy = std::max({y0 + r - y, 0.0, y - (y1 - r)});
    return dx * dx + dy * dy <= r * r;
  }
};

// In units of the icon's side.
constexpr Rounded kTile{0.04, 0.04, 0.96, 0.96, 0.2};
constexpr Rounded kBands[] = {
    {0.22, 0.24, 0.78, 0.38, 0.07},
    {0.22, 0.43, 0.70, 0.57, 0.07},
    {0.22, 0.62, 0.62, 0.76, 0.07},
};
constexpr double kBandAlpha[] = {1.0, 0.82, 0.64};
constexpr double kTileRgb[] = {0x27, 0x60, 0xff};
// Samples per pixel side: enough for smooth rims at 16 pixels, cheap at 512.
constexpr int kSamples = 4;

}  // namespace

std::vector<std::uint8_t> draw_brand_icon(int size) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(size) * size * 4);
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      double premult[3] = {0, 0, 0}, alpha = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          double x = (px + (sx + 0.5) / kSamples) / size, y = (py + (sy + 0.5) / kSamples) / size;
          if (!kTile.contains(x, y)) continue;
          double rgb[3] = {kTileRgb[0], kTileRgb[1], kTileRgb[2]};
          for (int b = 0; b < 3; ++b) {
            if (!kBands[b].contains(x, y)) continue;
            // Moves the colour towards white: red 39 in the second band becomes 39 + 216 * 0.82,
            // about 216.
            for (double& c : rgb) c = c + (255.0 - c) * kBandAlpha[b];
          }
          for (int c = 0; c < 3; ++c) premult[c] += rgb[c];
          alpha += 1;
        }
      }
      std::uint8_t* out = &rgba[(static_cast<std::size_t>(py) * size + px) * 4];
      double n = kSamples * kSamples;
      // Dividing by the hits, not by sixteen, keeps rim colours at full strength. A pixel with 8
      // hits keeps the tile's colour and gets alpha 128.
      for (int c = 0; c < 3; ++c) out[c] = alpha > 0 ? static_cast<std::uint8_t>(std::lround(premult[c] / alpha)) : 0;
      out[3] = static_cast<std::uint8_t>(std::lround(alpha / n * 255.0));
    }
  }
  return rgba;
}

}  // namespace brevora::icons
