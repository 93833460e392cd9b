#pragma once
// A small stored page for the window tests, built the way the program's own is (Brotli entries,
// module hashes, per-page hashes of inline scripts), with a switch to leave an inline script's
// hash out so the policy can be seen refusing it.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app_config.hpp"

namespace brevora::shell::testing {

class TestPage {
 public:
  // `files` by path ("/index.html"); each inline script of an HTML page is admitted unless its
  // text contains `unadmitted_marker`.
  TestPage(std::map<std::string, std::string> files, const std::string& unadmitted_marker);
  const UiAssetTable& table() const { return *table_; }
  // The program's configuration over this page.
  const AppContext& context() const { return *context_; }

 private:
  std::vector<std::string> paths_, brotli_, hashes_, page_paths_;
  std::vector<std::vector<std::string>> page_hash_texts_;
  std::vector<std::vector<std::string_view>> page_hash_views_;
  std::vector<std::string_view> module_hash_views_;
  std::vector<UiAsset> assets_;
  std::vector<UiPageHashes> pages_;
  std::unique_ptr<UiAssetTable> table_;
  std::unique_ptr<AppContext> context_;
};

}  // namespace brevora::shell::testing
