// Build step: writes the packaging icon set under the given folder.
// Usage: brevora_make_icons <output folder>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "icon_files.hpp"

// Writes each packaging icon below the given folder, creating subfolders as needed and replacing
// existing files. The first failure stops the run with exit code 1 and leaves earlier files in
// place; a wrong argument count exits with 2.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: brevora_make_icons <output folder>\n";
    return 2;
  }
  try {
    std::filesystem::path root = argv[1];
    for (const auto& [path, bytes] : brevora::icons::packaging_icons()) {
      std::filesystem::path file = root / path;
      std::filesystem::create_directories(file.parent_path());
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out << bytes;
      if (!out) throw std::runtime_error("cannot write " + file.string());
    }
  } catch (const std::exception& e) {
    std::cerr << "brevora_make_icons: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
