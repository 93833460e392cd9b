#include "params/brevora_sql_text.hpp"

#include "catalog/brevora_catalog.hpp"
#include "params/brevora_token_map.hpp"

#include "duckdb/common/string_util.hpp"
#include "duckdb/parser/keyword_helper.hpp"

#include <algorithm>

namespace duckdb {

string QuoteIdentifier(const string &identifier) {
	// Capitals are quoted too: a server that folds unquoted names to lower case would otherwise
	// reach another column or table.
	if (identifier.empty() || KeywordHelper::RequiresQuotes(identifier, false)) {
		return "\"" + StringUtil::Replace(identifier, "\"", "\"\"") + "\"";
	}
	return identifier;
}

string TrimTrailingSemicolons(const string &text) {
	idx_t end = text.size();
	while (end > 0) {
		char c = text[end - 1];
		if (c != ';' && c != ' ' && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r') {
			break;
		}
		end--;
	}
	return text.substr(0, end);
}

void AddCatalogNamePair(vector<CatalogNamePair> &pairs, const string &attached_name, const string &server_name) {
	for (auto &pair : pairs) {
		if (StringUtil::CIEquals(pair.attached_name, attached_name)) {
			return;
		}
	}
	pairs.push_back({attached_name, server_name});
}

void AddCatalogNamePair(vector<CatalogNamePair> &pairs, BrevoraCatalog &catalog) {
	AddCatalogNamePair(pairs, catalog.GetName(), catalog.catalog_name);
}

string RewriteCatalogQualifiers(const string &text, const vector<CatalogNamePair> &pairs) {
	struct Replacement {
		string from;
		string to;
	};
	vector<Replacement> replacements;
	for (auto &pair : pairs) {
		if (!pair.attached_name.empty() && !StringUtil::CIEquals(pair.attached_name, pair.server_name)) {
			replacements.push_back({pair.attached_name + ".", QuoteIdentifier(pair.server_name) + "."});
		}
	}
	if (replacements.empty()) {
		return text;
	}
	std::stable_sort(replacements.begin(), replacements.end(),
	                 [](const Replacement &a, const Replacement &b) { return a.from.size() > b.from.size(); });
	auto tokens = BuildTokenStartMap(text);
	string result;
	result.reserve(text.size());
	idx_t i = 0;
	while (i < text.size()) {
		if (tokens.StartsIdentifier(i) && text[i] != '"' && (i == 0 || text[i - 1] != '.')) {
			bool replaced = false;
			for (auto &replacement : replacements) {
				auto &from = replacement.from;
				if (i + from.size() <= text.size() && StringUtil::CIEquals(text.substr(i, from.size()), from)) {
					result += replacement.to;
					i += from.size();
					replaced = true;
					break;
				}
			}
			if (replaced) {
				continue;
			}
		}
		result += text[i++];
	}
	return result;
}

} // namespace duckdb
