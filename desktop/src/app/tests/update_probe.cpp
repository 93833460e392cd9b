// Stands in for a newer build of the desktop program in the scripted update: it only records, in
// the file BREVORA_PROBE_RECORD names, which executable was started.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

int main() {
  const char* record = std::getenv("BREVORA_PROBE_RECORD");
  if (!record) return 2;
  char self[4096];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 3;
  std::ofstream(record, std::ios::app) << std::string(self, static_cast<size_t>(n)) << "\n";
  return 0;
}
