/*
 * Assigns the rows of delete files to data files and gathers the deleted positions of each. The
 * constructor groups the snapshot's paths by file name; Resolve picks among the paths of one name
 * and remembers its answer; AddRows calls it for each row. FindDeleteColumns supplies the column
 * indexes AddRows needs, so it comes first. Resolve updates its memory without a lock, so threads
 * must not share a matcher unguarded.
 */
#include "scan/brevora_delete_matcher.hpp"

#include "client/brevora_redaction.hpp"
#include "duckdb/common/string_util.hpp"
#include "duckdb/common/types/data_chunk.hpp"

namespace duckdb {

namespace {

bool IsSeparator(char c) {
	return c == '/' || c == '\\';
}

//! How many whole trailing path components the two paths share.
idx_t CommonSuffixComponents(const string &a, const string &b) {
	// Both indexes mark the end of the part not yet compared. For a/x/f.parquet and b/x/f.parquet
	// the file name and x match, then a and b differ, which gives 2.
	idx_t i = a.size(), j = b.size(), components = 0;
	while (true) {
		// Walk back over one component of each path.
		idx_t a_end = i, b_end = j;
		while (i > 0 && !IsSeparator(a[i - 1])) {
			i--;
		}
		while (j > 0 && !IsSeparator(b[j - 1])) {
			j--;
		}
		// Components are compared whole: ax/f and x/f share only f, although their text agrees
		// further back.
		if (a.compare(i, a_end - i, b, j, b_end - j) != 0) {
			return components;
		}
		components++;
		if (i == 0 || j == 0) {
			return components;
		}
		i--;
		j--;
	}
}

} // namespace

string FileNameOfPath(const string &path) {
	auto last = path.find_last_of("/\\");
	return last == string::npos ? path : path.substr(last + 1);
}

BrevoraDeleteMatcher::BrevoraDeleteMatcher(const vector<string> &data_file_paths) {
	for (auto &path : data_file_paths) {
		auto &same_name = by_file_name[FileNameOfPath(path)];
		// A path listed twice is stored once; otherwise it would tie with itself in Resolve and
		// raise an error.
		bool listed = false;
		for (auto index : same_name) {
			listed = listed || data_paths[index] == path;
		}
		if (!listed) {
			same_name.push_back(data_paths.size());
			data_paths.push_back(path);
		}
	}
}

const string *BrevoraDeleteMatcher::Resolve(const string &delete_file_path) {
	auto known = resolved.find(delete_file_path);
	if (known != resolved.end()) {
		return known->second < 0 ? nullptr : &data_paths[known->second];
	}
	int64_t choice = -1;
	auto candidates = by_file_name.find(FileNameOfPath(delete_file_path));
	if (candidates != by_file_name.end()) {
		auto &indexes = candidates->second;
		if (indexes.size() == 1) {
			choice = int64_t(indexes[0]);
		} else {
			// An exact path gets the maximum score and beats any suffix. Otherwise, for
			// root/p=1/f.parquet, the candidate p=1/f.parquet scores 2 and p=2/f.parquet scores 1.
			// Candidates share at least the file name, so the best score ends above 0.
			idx_t best = 0, best_count = 0;
			for (auto index : indexes) {
				auto &path = data_paths[index];
				auto shared = path == delete_file_path ? NumericLimits<idx_t>::Maximum()
				                                       : CommonSuffixComponents(path, delete_file_path);
				if (shared > best) {
					best = shared;
					best_count = 1;
					choice = int64_t(index);
				} else if (shared == best) {
					best_count++;
				}
			}
			if (best_count != 1) {
				vector<string> tied;
				for (auto index : indexes) {
					auto &path = data_paths[index];
					auto shared = path == delete_file_path ? NumericLimits<idx_t>::Maximum()
					                                       : CommonSuffixComponents(path, delete_file_path);
					if (shared == best) {
						tied.push_back("'" + RedactSecrets(path) + "'");
					}
				}
				throw InvalidInputException(
				    "Brevora delete file row for '%s' matches several data files of the snapshot equally well (%s); "
				    "refusing to guess which one it deletes from",
				    RedactSecrets(delete_file_path), StringUtil::Join(tied, ", "));
			}
		}
	}
	// A path without a data file is remembered as -1. An ambiguous path throws before this line,
	// so it raises the error again on the next call.
	resolved.emplace(delete_file_path, choice);
	// The pointer stays valid as long as the matcher lives, because data_paths does not change
	// after construction.
	return choice < 0 ? nullptr : &data_paths[choice];
}

void BrevoraDeleteMatcher::AddRows(DataChunk &chunk, idx_t file_path_column, idx_t pos_column,
                                   BrevoraPositionalDeleteMap &deletes) {
	auto &paths = chunk.data[file_path_column];
	auto &positions = chunk.data[pos_column];
	for (idx_t row = 0; row < chunk.size(); row++) {
		auto path = paths.GetValue(row);
		auto pos = positions.GetValue(row);
		if (path.IsNull() || pos.IsNull()) {
			continue;
		}
		auto target = Resolve(path.ToString());
		if (!target) {
			continue;
		}
		// Keyed by the snapshot's spelling of the path, so delete files that write the directories
		// differently add to the same entry.
		auto &data = deletes[*target];
		if (!data) {
			data = make_shared_ptr<BrevoraPositionalDeleteData>();
		}
		data->positions.insert(pos.GetValue<int64_t>());
	}
}

void BrevoraDeleteMatcher::FindDeleteColumns(const vector<string> &names, idx_t &file_path_column,
                                             idx_t &pos_column) {
	bool has_path = false, has_pos = false;
	for (idx_t i = 0; i < names.size(); i++) {
		if (!has_path && StringUtil::CIEquals(names[i], "file_path")) {
			file_path_column = i;
			has_path = true;
		} else if (!has_pos && StringUtil::CIEquals(names[i], "pos")) {
			pos_column = i;
			has_pos = true;
		}
	}
	if (!has_path || !has_pos) {
		throw InvalidInputException("Brevora delete file does not match the expected (file_path, pos) DuckLake schema");
	}
}

} // namespace duckdb
