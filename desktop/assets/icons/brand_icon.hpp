#pragma once
// The application's icon, drawn rather than shipped as artwork: the brand blue tile with three
// light bands. One drawing serves the window icon and every packaging icon.
#include <cstdint>
#include <vector>

namespace brevora::icons {

// `size` by `size` pixels of 8-bit RGBA, rows from the top, alpha not premultiplied.
std::vector<std::uint8_t> draw_brand_icon(int size);

}  // namespace brevora::icons
