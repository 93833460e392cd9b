/*
 * Turns a map of paths and contents into a stored page: files are compressed, scripts hashed, and
 * an asset table and an application context built over the result. The strings are filled first,
 * then the views and pointers into them, then the table and the context, and this order has to
 * stay.
 */
#include "test_page.h"

#include "brotli_codec.hpp"
#include "script_hash.hpp"

namespace brevora::shell::testing {

TestPage::TestPage(std::map<std::string, std::string> files, const std::string& unadmitted_marker) {
  // Reserved so the views below never move.
  paths_.reserve(files.size());
  brotli_.reserve(files.size());
  hashes_.reserve(files.size());
  page_paths_.reserve(files.size());
  page_hash_texts_.reserve(files.size());
  page_hash_views_.reserve(files.size());
  for (const auto& [path, content] : files) {
    paths_.push_back(path);
    brotli_.push_back(ui_pack::brotli_compress(content));
    // The size test keeps compare() from starting before the beginning of a short path.
    if (path.size() > 3 && path.compare(path.size() - 3, 3, ".js") == 0) {
      hashes_.push_back(ui_pack::sha256_source_expression(content));
    }
    if (path.size() > 5 && path.compare(path.size() - 5, 5, ".html") == 0) {
      std::vector<std::string> admitted;
      for (const std::string& script : ui_pack::inline_scripts(content)) {
        if (script.find(unadmitted_marker) == std::string::npos) admitted.push_back(ui_pack::sha256_source_expression(script));
      }
      // Added even when no script was admitted, so page_paths_ and page_hash_texts_ keep matching
      // indexes.
      page_paths_.push_back(path);
      page_hash_texts_.push_back(std::move(admitted));
    }
  }
  std::size_t i = 0;
  // The map is walked in the same order as above, so entry i of paths_ and brotli_ belongs to this
  // file. The last size is that of the uncompressed content.
  for (const auto& [path, content] : files) {
    assets_.push_back({paths_[i], reinterpret_cast<const std::uint8_t*>(brotli_[i].data()), brotli_[i].size(), content.size()});
    ++i;
  }
  for (const std::string& hash : hashes_) module_hash_views_.push_back(hash);
  for (std::size_t p = 0; p < page_paths_.size(); ++p) {
    page_hash_views_.emplace_back(page_hash_texts_[p].begin(), page_hash_texts_[p].end());
    pages_.push_back({page_paths_[p], page_hash_views_[p].data(), page_hash_views_[p].size()});
  }
  table_ = std::make_unique<UiAssetTable>(assets_.data(), assets_.size(), module_hash_views_.data(),
                                          module_hash_views_.size(), pages_.data(), pages_.size());
  context_ = std::make_unique<AppContext>(*build_app_context(compiled_app_config(), *table_).context);
}

}  // namespace brevora::shell::testing
