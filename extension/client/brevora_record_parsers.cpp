/*
 * Turns JSON answers into typed records, and columns back into JSON for request bodies. Small
 * readers at the top set the policy: the Plain ones give a default for an absent key and raise on
 * a wrong type, while the Typed ones report false and leave the target untouched. The Parse
 * functions combine them field by field, with nested lists handled by ParseColumns and
 * ParseFileEntries. An exception from one element therefore fails the whole enclosing record. Time
 * stamps pass through ParseIso8601Seconds, where 0 stands for an unreadable time.
 */
#include "client/brevora_record_parsers.hpp"

#include "client/brevora_federation_types.hpp"
#include "client/brevora_redaction.hpp"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace duckdb {

namespace {

// Raises the same exception type as the JSON library, with its id 302 for a wrong value type, so
// callers need only one handler. A number where text is due reads "type must be string, but is
// number".
[[noreturn]] void ThrowTypeError(const BrevoraJson &value, const char *expected) {
	throw BrevoraJson::type_error::create(302, string("type must be ") + expected + ", but is " + value.type_name(),
	                                      &value);
}

//! A plain read needs an object around it; anything else is the JSON library's type error.
const BrevoraJson *FindForPlainRead(const BrevoraJson &object, const char *key) {
	if (!object.is_object()) {
		(void)object.at(key);
		// at() already throws for a value that is not an object. This call makes certain that no
		// path goes on to find().
		ThrowTypeError(object, "object");
	}
	auto entry = object.find(key);
	// An explicit JSON null is returned as a pointer to a null value, not as nullptr. Hence a
	// plain read raises on "name":null but uses the fallback when "name" is absent. The pointer
	// refers into the object and lives no longer than it.
	return entry == object.end() ? nullptr : &*entry;
}

// Unlike FindForPlainRead, a value that is not an object counts as having no such key, so nested
// lookups need no check of their own.
const BrevoraJson *FindIfTyped(const BrevoraJson &object, const char *key) {
	if (!object.is_object()) {
		return nullptr;
	}
	auto entry = object.find(key);
	return entry == object.end() ? nullptr : &*entry;
}

// Callers must have checked is_number() first.
int64_t NumberToInt64(const BrevoraJson &value) {
	if (value.is_number_integer()) {
		return value.get<int64_t>();
	}
	// A fractional number is truncated toward zero; beyond the range it saturates.
	double number = value.get<double>();
	// Written as a negated comparison so that NaN also ends here instead of reaching the cast.
	if (!(number > -9223372036854775808.0)) {
		return NumericLimits<int64_t>::Minimum();
	}
	// The bound is 2^63, one above the largest int64_t, because that power of two is exact as a
	// double and the maximum itself is not. Casting a number this large would be undefined.
	if (!(number < 9223372036854775808.0)) {
		return NumericLimits<int64_t>::Maximum();
	}
	return static_cast<int64_t>(std::trunc(number));
}

string PlainText(const BrevoraJson &object, const char *key, const string &fallback = string()) {
	auto value = FindForPlainRead(object, key);
	if (!value) {
		return fallback;
	}
	if (!value->is_string()) {
		ThrowTypeError(*value, "string");
	}
	return value->get<string>();
}

int64_t PlainNumber(const BrevoraJson &object, const char *key) {
	auto value = FindForPlainRead(object, key);
	if (!value) {
		return 0;
	}
	if (!value->is_number()) {
		ThrowTypeError(*value, "number");
	}
	return NumberToInt64(*value);
}

bool PlainBoolean(const BrevoraJson &object, const char *key, bool fallback) {
	auto value = FindForPlainRead(object, key);
	if (!value) {
		return fallback;
	}
	if (!value->is_boolean()) {
		ThrowTypeError(*value, "boolean");
	}
	return value->get<bool>();
}

// On false the output keeps its earlier value, which is how a record's own default survives a
// missing or mistyped key.
bool TypedText(const BrevoraJson &object, const char *key, string &out) {
	auto value = FindIfTyped(object, key);
	if (!value || !value->is_string()) {
		return false;
	}
	out = value->get<string>();
	return true;
}

// Stricter than PlainNumber: 3.5 and even 2.0 are ignored here, whereas PlainNumber turns them
// into 3 and 2.
bool TypedInteger(const BrevoraJson &object, const char *key, int64_t &out) {
	auto value = FindIfTyped(object, key);
	if (!value || !value->is_number_integer()) {
		return false;
	}
	out = value->get<int64_t>();
	return true;
}

bool TypedBoolean(const BrevoraJson &object, const char *key, bool &out) {
	auto value = FindIfTyped(object, key);
	if (!value || !value->is_boolean()) {
		return false;
	}
	out = value->get<bool>();
	return true;
}

} // namespace

BrevoraSchemaInfo ParseSchemaInfo(const BrevoraJson &value) {
	BrevoraSchemaInfo result;
	result.id = PlainNumber(value, "id");
	result.name = PlainText(value, "name");
	return result;
}

BrevoraColumnInfo ParseColumnInfo(const BrevoraJson &value) {
	BrevoraColumnInfo result;
	result.name = PlainText(value, "name");
	string type_name;
	// The first key holding a string wins, so {"type":5,"type_string":"BIGINT"} gives BIGINT.
	for (auto key : {"type_name", "type", "type_string"}) {
		if (TypedText(value, key, type_name)) {
			break;
		}
	}
	bool typed = false;
	auto data_type = FindIfTyped(value, "data_type");
	if (data_type && data_type->is_object()) {
		// The reader gets the value itself: writing it out as text first would recurse once per
		// level before the reader's own depth limit is reached, and a server can nest without end.
		try {
			auto type = ParseFederationDataType(*data_type, 0);
			result.type = type;
			result.type_text = type.ToString();
			result.from_data_type = true;
			result.type_exact = true;
			typed = true;
		} catch (...) {
			// An unreadable data_type leaves the type name to decide.
		}
	}
	// The name fills only type_text; result.type keeps its default. type_exact tells whether the
	// name says everything: "int64" does, while "Decimal" becomes DECIMAL(18,3) with assumed
	// parameters and does not.
	if (!typed) {
		result.type_text = MapFederationTypeName(type_name);
		result.type_exact = IsParameterlessTypeName(type_name);
	}
	result.nullable = PlainBoolean(value, "nullable", true);
	result.has_description = TypedText(value, "description", result.description);
	return result;
}

void ParseColumns(const BrevoraJson &object, vector<BrevoraColumnInfo> &columns) {
	auto list = FindIfTyped(object, "columns");
	if (!list || !list->is_array()) {
		return;
	}
	// An unreadable element throws after earlier ones were appended, so the vector is then partly
	// filled.
	for (auto &element : *list) {
		columns.push_back(ParseColumnInfo(element));
	}
}

BrevoraTableInfo ParseTableInfo(const BrevoraJson &value) {
	BrevoraTableInfo result;
	result.id = PlainNumber(value, "id");
	result.name = PlainText(value, "name");
	TypedInteger(value, "current_snapshot_id", result.current_snapshot_id);
	ParseColumns(value, result.columns);
	result.column_restricted_for_principal = PlainBoolean(value, "column_restricted_for_principal", false);
	result.has_description = TypedText(value, "description", result.description);
	return result;
}

// "sql" is not read here, so a value of the wrong type in it cannot fail a summary as it does in
// ParseViewInfo.
BrevoraViewSummary ParseViewSummary(const BrevoraJson &value) {
	BrevoraViewSummary result;
	result.id = PlainNumber(value, "id");
	result.name = PlainText(value, "name");
	result.column_restricted_for_principal = PlainBoolean(value, "column_restricted_for_principal", false);
	ParseColumns(value, result.columns);
	return result;
}

BrevoraViewInfo ParseViewInfo(const BrevoraJson &value) {
	BrevoraViewInfo result;
	result.id = PlainNumber(value, "id");
	result.name = PlainText(value, "name");
	result.sql = PlainText(value, "sql");
	result.column_restricted_for_principal = PlainBoolean(value, "column_restricted_for_principal", false);
	ParseColumns(value, result.columns);
	return result;
}

case_insensitive_map_t<BrevoraColumnStats> ParseColumnStats(const BrevoraJson &value) {
	case_insensitive_map_t<BrevoraColumnStats> result;
	if (!value.is_object()) {
		return result;
	}
	for (auto &item : value.items()) {
		auto &entry = item.value();
		if (!entry.is_object()) {
			continue;
		}
		BrevoraColumnStats stats;
		auto min = FindIfTyped(entry, "min");
		auto max = FindIfTyped(entry, "max");
		// The bounds are taken only as a pair of strings. With one missing or numeric, both stay
		// unset and has_min_max stays false. They are stored as text, without conversion to the
		// column's type.
		if (min && max && min->is_string() && max->is_string()) {
			stats.min = Value(min->get<string>());
			stats.max = Value(max->get<string>());
			stats.has_min_max = true;
		}
		stats.has_null_count = TypedInteger(entry, "null_count", stats.null_count);
		stats.has_contains_nan = TypedBoolean(entry, "contains_nan", stats.contains_nan);
		// emplace does nothing when the name is already present. Assigning through [] would let a
		// later spelling overwrite the first.
		result.emplace(item.key(), std::move(stats));
	}
	return result;
}

BrevoraFileEntry ParseFileEntry(const BrevoraJson &value, const string &context) {
	BrevoraFileEntry result;
	result.path = PlainText(value, "path");
	result.size_bytes = PlainNumber(value, "size_bytes");
	TypedInteger(value, "record_count", result.record_count);
	// An absent path reads as empty text, so both cases end here. A null path has already raised
	// the JSON type error above.
	if (result.path.empty()) {
		// The context becomes part of the error message, so it passes through RedactSecrets first.
		throw IOException("Brevora %s has a file entry without a path", RedactSecrets(context));
	}
	auto stats = FindIfTyped(value, "column_stats");
	if (stats && stats->is_object()) {
		result.column_stats = ParseColumnStats(*stats);
	}
	return result;
}

void ParseFileEntries(const BrevoraJson &document, const string &key, const string &context,
                      vector<BrevoraFileEntry> &entries) {
	auto list = FindIfTyped(document, key.c_str());
	if (!list || !list->is_array()) {
		return;
	}
	// Counts the entries already present, since the caller may pass a vector that is not empty.
	entries.reserve(entries.size() + list->size());
	for (auto &element : *list) {
		entries.push_back(ParseFileEntry(element, context));
	}
}

BrevoraTableSnapshot ParseTableSnapshot(const BrevoraJson &document, const string &context) {
	BrevoraTableSnapshot result;
	result.snapshot_id = PlainNumber(document, "snapshot_id");
	result.row_count_estimate = PlainNumber(document, "row_count_estimate");
	result.catalog_version_etag = PlainText(document, "catalog_version_etag");
	auto schema = FindIfTyped(document, "table_schema");
	auto columns = schema ? FindIfTyped(*schema, "columns") : nullptr;
	if (columns && columns->is_array()) {
		for (auto &column : *columns) {
			string name;
			// Elements without a string name are skipped, so column_names can be shorter than the
			// list and its positions need not match.
			if (TypedText(column, "name", name)) {
				result.column_names.push_back(std::move(name));
			}
		}
	}
	ParseFileEntries(document, "data_files", context, result.data_files);
	ParseFileEntries(document, "delete_files", context, result.delete_files);
	TypedText(document, "manifest_url", result.manifest_url);
	// A missing, mistyped or empty URL all mean no manifest. Format and size are read only when
	// there is one, so a bad "manifest_format" does no harm without a URL.
	result.has_manifest = !result.manifest_url.empty();
	if (result.has_manifest) {
		result.manifest_format = PlainText(document, "manifest_format", "json-zst");
		result.manifest_size_bytes = PlainNumber(document, "manifest_size_bytes");
	}
	return result;
}

BrevoraSignedUrl ParseSignedUrl(const BrevoraJson &value) {
	BrevoraSignedUrl result;
	result.path = PlainText(value, "path");
	result.url = PlainText(value, "url");
	result.url_expires_at = PlainText(value, "url_expires_at");
	result.url_expires_at_unix = ParseIso8601Seconds(result.url_expires_at);
	TypedText(value, "etag", result.etag);
	string last_modified;
	if (TypedText(value, "last_modified", last_modified)) {
		auto seconds = ParseIso8601Seconds(last_modified);
		// ParseIso8601Seconds returns 0 for text it cannot read, such as an HTTP date, and the
		// field then counts as absent.
		if (seconds > 0) {
			result.last_modified_unix = seconds;
			result.has_last_modified = true;
		}
	}
	TypedInteger(value, "size_bytes", result.size_bytes);
	return result;
}

BrevoraStagedFile ParseStagedFile(const BrevoraJson &value) {
	BrevoraStagedFile result;
	result.expected_path = PlainText(value, "expected_path");
	result.upload_url = PlainText(value, "upload_url");
	result.url_expires_at = PlainText(value, "url_expires_at");
	result.url_expires_at_unix = ParseIso8601Seconds(result.url_expires_at);
	return result;
}

BrevoraStagingResponse ParseStagingBody(const BrevoraJson &document) {
	BrevoraStagingResponse result;
	result.staging_id = PlainText(document, "staging_id");
	auto files = FindIfTyped(document, "files");
	// Anything but an array leaves the list of upload slots empty without an error.
	if (files && files->is_array()) {
		for (auto &file : *files) {
			result.files.push_back(ParseStagedFile(file));
		}
	}
	return result;
}

BrevoraCommitResult ParseCommitBody(const BrevoraJson &document) {
	BrevoraCommitResult result;
	result.new_snapshot_id = PlainNumber(document, "new_snapshot_id");
	result.committed_files = PlainNumber(document, "committed_files");
	return result;
}

BrevoraTableChange ParseTableChange(const BrevoraJson &document) {
	BrevoraTableChange result;
	result.id = PlainNumber(document, "id");
	TypedInteger(document, "current_snapshot_id", result.current_snapshot_id);
	return result;
}

static bool ReadTwoDigits(const string &text, idx_t pos, int &out) {
	// The length is tested first so that neither digit is read past the end. The casts are needed
	// because isdigit is undefined for negative char values.
	if (pos + 2 > text.size() || !isdigit(static_cast<unsigned char>(text[pos])) ||
	    !isdigit(static_cast<unsigned char>(text[pos + 1]))) {
		return false;
	}
	out = (text[pos] - '0') * 10 + (text[pos + 1] - '0');
	return true;
}

//! Seconds east of UTC of the zone designator at `pos` ("Z", "+HH:MM", "+HHMM", "+HH"); 0 when
//! there is none or it cannot be read.
static int64_t ZoneOffsetSeconds(const string &text, idx_t pos) {
	if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-')) {
		return 0;
	}
	int sign = text[pos] == '-' ? -1 : 1;
	int hours = 0;
	int minutes = 0;
	if (!ReadTwoDigits(text, pos + 1, hours)) {
		return 0;
	}
	// Skips the sign and two hour digits; the colon after them is optional.
	idx_t minute_pos = pos + 3;
	if (minute_pos < text.size() && text[minute_pos] == ':') {
		minute_pos++;
	}
	if (!ReadTwoDigits(text, minute_pos, minutes)) {
		minutes = 0;
	}
	// An impossible offset is dropped as a whole, so +24:00 leaves the time read as UTC.
	if (hours > 23 || minutes > 59) {
		return 0;
	}
	// For -05:30 this is -(18000 + 1800) = -19800, and subtracting it moves the time later.
	return sign * (hours * 3600 + minutes * 60);
}

int64_t ParseIso8601Seconds(const string &text) {
	// 19 is the length of "2024-05-01T10:00:00", the shortest form accepted.
	if (text.size() < 19) {
		return 0;
	}
	int year, month, day, hour, minute, second;
	int consumed = 0;
	// %n stores the position reached but is not counted in the return value, hence 6 and the
	// separate test of consumed. The literal T makes a space between date and time fail.
	if (sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second, &consumed) <
	        6 ||
	    consumed <= 0) {
		return 0;
	}
	struct tm calendar = {};
	calendar.tm_year = year - 1900;
	calendar.tm_mon = month - 1;
	calendar.tm_mday = day;
	calendar.tm_hour = hour;
	calendar.tm_min = minute;
	calendar.tm_sec = second;
	// timegm reads the fields as UTC; mktime would apply the machine's own time zone.
	time_t seconds = timegm(&calendar);
	if (seconds == static_cast<time_t>(-1)) {
		return 0;
	}
	idx_t pos = static_cast<idx_t>(consumed);
	// The fraction is skipped, not rounded, to bring pos to the zone designator.
	if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
		pos++;
		while (pos < text.size() && isdigit(static_cast<unsigned char>(text[pos]))) {
			pos++;
		}
	}
	// A local time written with its offset from UTC: 10:00+02:00 is 08:00 UTC.
	int64_t result = static_cast<int64_t>(seconds) - ZoneOffsetSeconds(text, pos);
	// Applying the offset can cross the epoch: 1970-01-01T00:30:00+01:00 gives 1800 - 3600 = -1800
	// and so 0.
	return result < 0 ? 0 : result;
}

BrevoraJson EncodeColumns(const vector<BrevoraColumnInfo> &columns) {
	// Starting from an array makes an empty column list encode as [] rather than null.
	BrevoraJson result = BrevoraJson::array();
	for (auto &column : columns) {
		BrevoraJson entry = BrevoraJson::object();
		// The order of these assignments is the key order in the output.
		entry["name"] = column.name;
		entry["nullable"] = column.nullable;
		entry["data_type"] = FederationTypeToJson(column.type);
		result.push_back(std::move(entry));
	}
	return result;
}

} // namespace duckdb
