/*
 * Builds the request body for a statement run and takes the streamed answer apart. For the answer,
 * status lines go to OnHeaderLine and body bytes to OnChunk, which relies on the status already
 * being set: a 200 body is split into lines for the row callback, and other bodies are collected
 * as error text. Chunks may break anywhere, so an unfinished line waits in line_buffer for the
 * next one. After the last chunk, HasUnterminatedData tells whether a row was left incomplete.
 */
#include "client/brevora_query_run.hpp"

namespace duckdb {

// The data_type must hold valid JSON text, or the parse raises. The value travels as a JSON string
// whatever its type, and a null parameter ignores it.
nlohmann::ordered_json BrevoraQueryRun::EncodeQueryParameter(const BrevoraQueryParameter &parameter) {
	nlohmann::ordered_json object = nlohmann::ordered_json::object();
	// The type travels as a JSON value, not as the text of one.
	object["data_type"] = nlohmann::ordered_json::parse(parameter.data_type);
	if (parameter.is_null) {
		object["value"] = nullptr;
	} else {
		object["value"] = parameter.value;
	}
	return object;
}

nlohmann::ordered_json BrevoraQueryRun::EncodeQueryRunBody(const string &text, int64_t catalog_id,
                                                           std::optional<int64_t> schema_id,
                                                           const vector<BrevoraQueryParameter> &parameters) {
	nlohmann::ordered_json body = nlohmann::ordered_json::object();
	body["text"] = text;
	body["catalog_id"] = catalog_id;
	if (schema_id) {
		body["schema_id"] = *schema_id;
	} else {
		body["schema_id"] = nullptr;
	}
	if (!parameters.empty()) {
		// The first parameter decides the form for the whole list: an object keyed by name, or an
		// array in order. With no parameters the member is left out entirely.
		if (!parameters[0].name.empty()) {
			nlohmann::ordered_json named = nlohmann::ordered_json::object();
			for (auto &parameter : parameters) {
				named[parameter.name] = EncodeQueryParameter(parameter);
			}
			body["parameters"] = std::move(named);
		} else {
			nlohmann::ordered_json positional = nlohmann::ordered_json::array();
			for (auto &parameter : parameters) {
				positional.push_back(EncodeQueryParameter(parameter));
			}
			body["parameters"] = std::move(positional);
		}
	}
	return body;
}

string BrevoraQueryRun::Serialize(const nlohmann::ordered_json &document) {
	return document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
}

// A "count" member in any letter case wins, then a lone integer member under any name. So {"n":3}
// gives 3, {"Count":5,"x":1} gives 5, and {"a":1,"b":2} gives 0 because neither can be preferred.
int64_t BrevoraQueryRun::ReadAffectedRowCount(const nlohmann::ordered_json &value) {
	auto integer_value = [](const nlohmann::ordered_json &v) -> int64_t {
		return v.is_number_unsigned() ? static_cast<int64_t>(v.get<uint64_t>()) : v.get<int64_t>();
	};
	if (value.is_object()) {
		for (auto &member : value.items()) {
			if (member.value().is_number_integer() && StringUtil::CIEquals(member.key(), "count")) {
				return integer_value(member.value());
			}
		}
		if (value.size() == 1 && value.begin().value().is_number_integer()) {
			return integer_value(value.begin().value());
		}
		return 0;
	}
	if (value.is_number_integer()) {
		return integer_value(value);
	}
	if (value.is_array() && !value.empty() && value[0].is_number_integer()) {
		return integer_value(value[0]);
	}
	return 0;
}

string Utf8Prefix(const string &text, size_t limit) {
	if (text.size() <= limit) {
		return text;
	}
	// text[cut] is the first byte left out, and it exists because the text is longer than the
	// limit. If it is a continuation byte, the cut would split a character, so it moves back to
	// the lead byte. For the bytes 61 C3 A9 and limit 2, A9 moves the cut to 1, where C3 stops it,
	// and only 61 is returned.
	size_t cut = limit;
	while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
		cut--;
	}
	return text.substr(0, cut);
}

static bool IsNdjsonSpace(char c) {
	return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

void TrimNdjsonLine(const char *data, size_t size, size_t &begin, size_t &end) {
	begin = 0;
	end = size;
	while (begin < end && IsNdjsonSpace(data[begin])) {
		begin++;
	}
	while (end > begin && IsNdjsonSpace(data[end - 1])) {
		end--;
	}
}

// Only a reference to the callback is stored, so the callback must outlive the stream.
BrevoraNdjsonStream::BrevoraNdjsonStream(const BrevoraRowCallback &row_callback_p) : row_callback(row_callback_p) {
}

bool BrevoraNdjsonStream::OnHeaderLine(const std::string &line) {
	if (line.size() <= 5 || line.compare(0, 5, "HTTP/") != 0) {
		return true;
	}
	auto blank = line.find(' ');
	if (blank != string::npos) {
		status = std::atoi(line.c_str() + blank + 1);
	}
	error_body.clear();
	error_body_cut = false;
	line_buffer.clear();
	searched = 0;
	rows_delivered = 0;
	return true;
}

bool BrevoraNdjsonStream::OnChunk(const char *data, size_t size) {
	// Past the limit the bytes are dropped but the transfer goes on. With 65530 bytes held, a
	// chunk of 10 adds 6 and sets error_body_cut.
	if (status != 200) {
		size_t room =
		    error_body.size() < BrevoraQueryRun::ERROR_BODY_LIMIT ? BrevoraQueryRun::ERROR_BODY_LIMIT - error_body.size() : 0;
		error_body.append(data, size < room ? size : room);
		error_body_cut = error_body_cut || size > room;
		return true;
	}
	if (aborted || pending) {
		return false;
	}
	line_buffer.append(data, size);
	size_t position = 0;
	while (true) {
		// Bytes searched by an earlier chunk hold no line end: a long line is searched once.
		size_t newline = line_buffer.find('\n', position > searched ? position : searched);
		if (newline == string::npos) {
			break;
		}
		size_t begin, end;
		TrimNdjsonLine(line_buffer.data() + position, newline - position, begin, end);
		// Blank lines are skipped and not counted as rows.
		if (end > begin) {
			bool go_on;
			try {
				go_on = row_callback(line_buffer.data() + position + begin, end - begin);
			} catch (...) {
				// The exception is parked here and the caller sees only false, so it does not
				// unwind through the transfer code that invoked the write callback.
				pending = std::current_exception();
				line_buffer.erase(0, newline + 1);
				searched = 0;
				return false;
			}
			if (!go_on) {
				aborted = true;
				line_buffer.erase(0, newline + 1);
				searched = 0;
				return false;
			}
			rows_delivered++;
		}
		position = newline + 1;
	}
	// Complete lines are removed once per chunk, not once per line, which avoids shifting the
	// buffer for each row.
	line_buffer.erase(0, position);
	searched = line_buffer.size();
	// Measures the unfinished rest after the chunk's complete lines have been delivered; a rest of
	// exactly line_limit bytes still passes.
	if (line_buffer.size() > line_limit) {
		pending = std::make_exception_ptr(IOException(
		    "Brevora /queries/run answered a row line longer than %llu bytes; treating the query as failed",
		    static_cast<unsigned long long>(line_limit)));
		line_buffer.clear();
		searched = 0;
		return false;
	}
	return true;
}

bool BrevoraNdjsonStream::HasUnterminatedData() const {
	for (char c : line_buffer) {
		if (!IsNdjsonSpace(c)) {
			return true;
		}
	}
	return false;
}

} // namespace duckdb
