/*
 * Serves lookups over the packed page files and builds the content policy for a page. The table
 * only points at arrays that it does not own, so these must outlive it and the views it hands out.
 * Decoding happens anew on each read, with nothing cached.
 */
#include "ui_assets.hpp"

#include <algorithm>

#include "pack/brotli_codec.hpp"
#include "pack/content_policy.hpp"

namespace brevora {

UiAssetTable::UiAssetTable(const UiAsset* assets, std::size_t asset_count, const std::string_view* module_hashes,
                           std::size_t module_hash_count, const UiPageHashes* pages, std::size_t page_count)
    : assets_(assets),
      asset_count_(asset_count),
      module_hashes_(module_hashes),
      module_hash_count_(module_hash_count),
      pages_(pages),
      page_count_(page_count) {}

const UiAsset* UiAssetTable::find(std::string_view path) const {
  // The binary search depends on the assets being sorted by path in byte order; an unsorted table
  // would miss entries that exist.
  auto it = std::lower_bound(begin(), end(), path, [](const UiAsset& a, std::string_view p) { return a.path < p; });
  // lower_bound gives the first entry not less than the path, which for a missing path is its next
  // neighbour or the end, so equality is checked as well.
  return it != end() && it->path == path ? it : nullptr;
}

std::optional<std::string> UiAssetTable::read(std::string_view path) const {
  const UiAsset* asset = find(path);
  if (!asset) return std::nullopt;
  // The stored decoded size goes along, and a stream that does not match it gives an empty
  // optional, the same result as a missing file.
  return ui_pack::brotli_decompress(asset->brotli, asset->brotli_size, asset->size);
}

std::vector<std::string_view> UiAssetTable::module_hashes() const {
  return {module_hashes_, module_hashes_ + module_hash_count_};
}

std::vector<std::string_view> UiAssetTable::page_hashes(std::string_view page_path) const {
  for (std::size_t i = 0; i < page_count_; ++i) {
    if (pages_[i].path == page_path) return {pages_[i].hashes, pages_[i].hashes + pages_[i].count};
  }
  return {};
}

std::string UiAssetTable::content_policy_for(std::string_view base_policy, std::string_view page_path) const {
  std::vector<std::string> sources;
  // Module hashes go in first and the page's own after them; hashes that occur twice are not
  // merged.
  for (auto h : module_hashes()) sources.emplace_back(h);
  for (auto h : page_hashes(page_path)) sources.emplace_back(h);
  return ui_pack::with_script_sources(base_policy, sources);
}

std::string_view ui_asset_media_type(std::string_view path) {
  // The length test comes first because the subtraction would wrap around for a path shorter than
  // the extension. Case matters, so "/A.HTML" falls through to the generic type.
  auto ends = [&](std::string_view ext) {
    return path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext;
  };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js") || ends(".mjs")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".json")) return "application/json";
  return "application/octet-stream";
}

}  // namespace brevora
