#include "scan/brevora_multi_file_reader.hpp"

namespace duckdb {

BrevoraMultiFileReader::BrevoraMultiFileReader(shared_ptr<TableFunctionInfo> function_info_p)
    : function_info(std::move(function_info_p)) {
}

BrevoraMultiFileReader::~BrevoraMultiFileReader() {
}

unique_ptr<MultiFileReader> BrevoraMultiFileReader::Copy() const {
	auto copy = make_uniq<BrevoraMultiFileReader>(function_info);
	copy->function_name = function_name;
	return std::move(copy);
}

} // namespace duckdb
