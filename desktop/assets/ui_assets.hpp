#pragma once
// The web page stored in the program: every file under the page root, Brotli-compressed and
// keyed by its path from that root ("/index.html", "/components/popover.js"), with the script
// hashes that the content security policy admits. Built at compile time; read-only afterwards,
// from any thread.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brevora {

struct UiAsset {
  std::string_view path;
  const std::uint8_t* brotli;
  std::size_t brotli_size;
  std::size_t size;  // decoded
};

struct UiPageHashes {
  std::string_view path;
  const std::string_view* hashes;
  std::size_t count;
};

class UiAssetTable {
 public:
  // `assets` and `pages` sorted by path.
  UiAssetTable(const UiAsset* assets, std::size_t asset_count, const std::string_view* module_hashes,
               std::size_t module_hash_count, const UiPageHashes* pages, std::size_t page_count);

  const UiAsset* find(std::string_view path) const;
  const UiAsset* begin() const { return assets_; }
  const UiAsset* end() const { return assets_ + asset_count_; }
  std::size_t size() const { return asset_count_; }

  // The decoded bytes of the file at `path`; none when there is no such file or its stream is
  // damaged.
  std::optional<std::string> read(std::string_view path) const;

  // One hash per script module, admitted on every page.
  std::vector<std::string_view> module_hashes() const;
  // The hashes of the page's own inline scripts; empty for a path that has none.
  std::vector<std::string_view> page_hashes(std::string_view page_path) const;

  // The policy to send with the page at `page_path`: `base_policy` with the module hashes and
  // that page's hashes added to its script sources.
  std::string content_policy_for(std::string_view base_policy, std::string_view page_path) const;

 private:
  const UiAsset* assets_;
  std::size_t asset_count_;
  const std::string_view* module_hashes_;
  std::size_t module_hash_count_;
  const UiPageHashes* pages_;
  std::size_t page_count_;
};

// The table generated from the repository's page folder at build time.
const UiAssetTable& embedded_ui_assets();

// The media type a served file is sent with, from its extension.
std::string_view ui_asset_media_type(std::string_view path);

}  // namespace brevora
