/*
 * Compresses and decompresses whole buffers in one call each. Compression throws on failure, while
 * decompression answers none, so callers must test its result.
 */
#include "brotli_codec.hpp"

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <stdexcept>

namespace brevora::ui_pack {

std::string brotli_compress(std::string_view bytes) {
  std::size_t out_size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (out_size == 0) out_size = bytes.size() + 1024;
  std::string out(out_size, '\0');
  // out_size enters as the buffer's room and returns as the compressed length.
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &out_size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(out_size);
  return out;
}

std::optional<std::string> brotli_decompress(const std::uint8_t* data, std::size_t size,
                                             std::size_t decoded_size) {
  std::string out(decoded_size, '\0');
  std::size_t out_size = decoded_size;
  // One spare byte tells "exactly this size" from "larger than announced".
  out.push_back('\0');
  ++out_size;
  // With 10 bytes announced there is room for 11: a stream of 11 decodes but fails the size
  // comparison, and a longer one fails for lack of room.
  if (BrotliDecoderDecompress(size, data, &out_size, reinterpret_cast<std::uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      out_size != decoded_size) {
    return std::nullopt;
  }
  out.resize(decoded_size);
  return out;
}

}  // namespace brevora::ui_pack
