// Appends the engine's 512-byte extension metadata footer to a freshly linked module:
// eight NUL-padded 32-byte text fields (the loader reads them last to first, magic first),
// then a 256-byte signature area left zero because our builds are unsigned.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr size_t kFieldSize = 32;
constexpr size_t kFieldCount = 8;
constexpr size_t kSignatureSize = 256;

int Usage() {
	std::cerr << "usage: append_extension_metadata FILE --platform P --engine-version V "
	             "--extension-version V --abi CPP\n";
	return 2;
}

} // namespace

int main(int argc, char **argv) {
	if (argc < 2) {
		return Usage();
	}
	std::string file = argv[1];
	std::string platform, engine_version, extension_version, abi;
	for (int i = 2; i + 1 < argc; i += 2) {
		std::string key = argv[i];
		std::string value = argv[i + 1];
		if (key == "--platform") {
			platform = value;
		} else if (key == "--engine-version") {
			engine_version = value;
		} else if (key == "--extension-version") {
			extension_version = value;
		} else if (key == "--abi") {
			abi = value;
		} else {
			return Usage();
		}
	}
	if (platform.empty() || engine_version.empty() || extension_version.empty() || abi.empty()) {
		return Usage();
	}
	// Fields in file order: three reserved, interface type, extension version, engine version,
	// platform, format magic.
	const std::string fields[kFieldCount] = {"", "", "", abi, extension_version, engine_version, platform, "4"};
	std::vector<char> footer(kFieldCount * kFieldSize + kSignatureSize, '\0');
	for (size_t i = 0; i < kFieldCount; i++) {
		if (fields[i].size() >= kFieldSize) {
			std::cerr << "append_extension_metadata: field too long: " << fields[i] << "\n";
			return 2;
		}
		std::memcpy(footer.data() + i * kFieldSize, fields[i].data(), fields[i].size());
	}
	std::ofstream out(file, std::ios::binary | std::ios::app);
	if (!out) {
		std::cerr << "append_extension_metadata: cannot open " << file << "\n";
		return 1;
	}
	out.write(footer.data(), static_cast<std::streamsize>(footer.size()));
	out.close();
	if (!out) {
		std::cerr << "append_extension_metadata: cannot write " << file << "\n";
		return 1;
	}
	return 0;
}
