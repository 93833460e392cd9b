#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brevora::ui_pack {

// One Brotli stream (RFC 7932) at the highest quality; text mode suits every file of the page.
std::string brotli_compress(std::string_view bytes);

// Decodes one whole stream whose decoded size is known; none when the stream is damaged or
// decodes to another size.
std::optional<std::string> brotli_decompress(const std::uint8_t* data, std::size_t size,
                                             std::size_t decoded_size);

}  // namespace brevora::ui_pack
