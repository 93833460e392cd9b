#pragma once
// Update archives for tests, written entry by entry so that a test can put in what a packaging
// tool would never write (absolute names, "..", links out of the tree, devices).
#include <string>
#include <vector>

namespace brevora::testing {

struct TarItem {
  std::string name;
  char type = '0';  // '0' file, '5' folder, '2' link, '3' character device
  std::string data;  // a file's bytes, or a link's target
  unsigned mode = 0644;
};

// A gzip-compressed ustar archive of the items, in order.
std::string make_tar_gz(const std::vector<TarItem>& items);

// The items of a small installed tree whose program prints `version`.
std::vector<TarItem> small_tree(const std::string& version);

}  // namespace brevora::testing
