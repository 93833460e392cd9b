// Stands in for a newer build of the desktop program in the scripted update: it only records, in
// the file BREVORA_PROBE_RECORD names, which executable was started and with which arguments.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  const char* record = std::getenv("BREVORA_PROBE_RECORD");
  if (!record) return 2;
  char self[4096];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 3;
  std::ofstream out(record, std::ios::app);
  out << std::string(self, static_cast<size_t>(n));
  for (int i = 1; i < argc; ++i) out << " " << argv[i];
  out << "\n";
  return 0;
}
