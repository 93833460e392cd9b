/*
 * Decides whether rows go to the server in a Parquet file or as an INSERT statement, and words the
 * casts suggested when a type or value cannot go. ParquetFitOf judges a type,
 * FirstColumnParquetWouldChange applies that to a collection and reads values just where the type
 * leaves the answer open, and ChooseRowsRoad then checks that a statement can carry what the file
 * cannot. SuggestedWriteType and SuggestedCastText build the advice for both ChooseRowsRoad and
 * CheckServerCanHoldColumns.
 */
#include "insert/brevora_write_road.hpp"

#include "client/brevora_federation_types.hpp"
#include "params/brevora_sql_literal.hpp"
#include "params/brevora_sql_text.hpp"

#include "duckdb/common/exception.hpp"
#include "duckdb/common/string_util.hpp"
#include "duckdb/common/types/column/column_data_collection.hpp"

namespace duckdb {

namespace {

// Relies on the enum being declared from best to worst, EVERY_VALUE to NO_VALUE; reordering it
// would reverse the answer.
BrevoraParquetFit Worse(BrevoraParquetFit a, BrevoraParquetFit b) {
	return static_cast<uint8_t>(a) > static_cast<uint8_t>(b) ? a : b;
}

// A list of INTERVAL thus counts as NO_VALUE although a plain INTERVAL is SOME_VALUES, because the
// value checks below do not look inside nested data.
BrevoraParquetFit NestedFit(BrevoraParquetFit member) {
	return member == BrevoraParquetFit::EVERY_VALUE ? member : BrevoraParquetFit::NO_VALUE;
}

bool IntervalFits(const interval_t &value) {
	// The file holds months, days and milliseconds, each as an unsigned 32-bit number.
	return value.months >= 0 && value.days >= 0 && value.micros >= 0 && value.micros % 1000 == 0 &&
	       value.micros / 1000 <= static_cast<int64_t>(NumericLimits<uint32_t>::Maximum());
}

bool TimeTzFits(const dtime_tz_t &value) {
	// The file holds the time adjusted to UTC; only an offset of zero reads back as written.
	return value.offset() == 0;
}

// Reads through the unified format, so flat, constant and dictionary vectors all work. A NULL
// passes without its data slot being looked at, since that slot may hold anything.
template <class T, bool (*FITS)(const T &)>
bool ColumnFits(Vector &vector, idx_t count) {
	UnifiedVectorFormat format;
	vector.ToUnifiedFormat(count, format);
	auto data = UnifiedVectorFormat::GetData<T>(format);
	for (idx_t row = 0; row < count; row++) {
		auto index = format.sel->get_index(row);
		if (format.validity.RowIsValid(index) && !FITS(data[index])) {
			return false;
		}
	}
	return true;
}

} // namespace

// Nested types recurse: STRUCT(a INTEGER, b TIME WITH TIME ZONE) takes the worse of its members,
// SOME_VALUES, which NestedFit then lowers to NO_VALUE.
BrevoraParquetFit ParquetFitOf(const LogicalType &type) {
	switch (type.id()) {
	case LogicalTypeId::SQLNULL:
	case LogicalTypeId::BOOLEAN:
	case LogicalTypeId::TINYINT:
	case LogicalTypeId::SMALLINT:
	case LogicalTypeId::INTEGER:
	case LogicalTypeId::BIGINT:
	case LogicalTypeId::UTINYINT:
	case LogicalTypeId::USMALLINT:
	case LogicalTypeId::UINTEGER:
	case LogicalTypeId::UBIGINT:
	case LogicalTypeId::FLOAT:
	case LogicalTypeId::DOUBLE:
	case LogicalTypeId::DECIMAL:
	case LogicalTypeId::DATE:
	case LogicalTypeId::TIME:
	case LogicalTypeId::TIMESTAMP:
	case LogicalTypeId::TIMESTAMP_NS:
	case LogicalTypeId::TIMESTAMP_TZ:
	case LogicalTypeId::VARCHAR:
	case LogicalTypeId::BLOB:
	case LogicalTypeId::UUID:
		return BrevoraParquetFit::EVERY_VALUE;
	case LogicalTypeId::INTERVAL:
	case LogicalTypeId::TIME_TZ:
		return BrevoraParquetFit::SOME_VALUES;
	case LogicalTypeId::LIST:
		return NestedFit(ParquetFitOf(ListType::GetChildType(type)));
	case LogicalTypeId::MAP:
		return NestedFit(Worse(ParquetFitOf(MapType::KeyType(type)), ParquetFitOf(MapType::ValueType(type))));
	case LogicalTypeId::STRUCT: {
		auto fit = BrevoraParquetFit::EVERY_VALUE;
		for (auto &child : StructType::GetChildTypes(type)) {
			fit = Worse(fit, ParquetFitOf(child.second));
		}
		return NestedFit(fit);
	}
	default:
		// HUGEINT and UHUGEINT become DOUBLE; TIMESTAMP_S, TIMESTAMP_MS, ARRAY, ENUM, UNION, BIT and
		// the rest come back as other types.
		return BrevoraParquetFit::NO_VALUE;
	}
}

bool ParquetCarriesValue(const Value &value) {
	// A NULL counts as carried whatever its type, even one that ParquetFitOf rates NO_VALUE.
	if (value.IsNull()) {
		return true;
	}
	switch (value.type().id()) {
	case LogicalTypeId::INTERVAL:
		return IntervalFits(IntervalValue::Get(value));
	case LogicalTypeId::TIME_TZ:
		return TimeTzFits(value.GetValue<dtime_tz_t>());
	default:
		return ParquetFitOf(value.type()) == BrevoraParquetFit::EVERY_VALUE;
	}
}

// Works in two passes: types first, which costs nothing per row, then the values of the columns
// whose type fits in part.
idx_t FirstColumnParquetWouldChange(ColumnDataCollection &rows) {
	auto &types = rows.Types();
	vector<idx_t> checked;
	for (idx_t column = 0; column < types.size(); column++) {
		switch (ParquetFitOf(types[column])) {
		case BrevoraParquetFit::NO_VALUE:
			// Decided by the type alone, so a HUGEINT column is returned even when it holds
			// nothing but NULLs.
			return column;
		case BrevoraParquetFit::SOME_VALUES:
			checked.push_back(column);
			break;
		default:
			break;
		}
	}
	if (checked.empty()) {
		return DConstants::INVALID_INDEX;
	}
	for (auto &chunk : rows.Chunks(checked)) {
		for (idx_t i = 0; i < checked.size(); i++) {
			// The chunk contains the checked columns alone, in that order: with checked = {1, 4},
			// data[1] is column 4 of the rows.
			auto &vector = chunk.data[i];
			// INTERVAL and TIME_TZ are the two types rated SOME_VALUES, so the other branch can
			// assume TIME_TZ. A further type with that rating needs its own check here, or its
			// data would be read as dtime_tz_t.
			bool fits = types[checked[i]].id() == LogicalTypeId::INTERVAL
			                ? ColumnFits<interval_t, IntervalFits>(vector, chunk.size())
			                : ColumnFits<dtime_tz_t, TimeTzFits>(vector, chunk.size());
			if (!fits) {
				return checked[i];
			}
		}
	}
	return DConstants::INVALID_INDEX;
}

BrevoraRowsRoad ChooseRowsRoad(const string &table, const vector<string> &names, ColumnDataCollection &rows,
                               bool server_parameters) {
	BrevoraRowsRoad road;
	auto changed = FirstColumnParquetWouldChange(rows);
	if (changed == DConstants::INVALID_INDEX) {
		// The default road is the file, with no reason to give.
		return road;
	}
	auto &types = rows.Types();
	road.by_statement = true;
	road.why = StringUtil::Format("a Parquet file would change values of column \"%s\" (%s)", names[changed],
	                              types[changed].ToString());
	// One unfit column moves whole rows to the statement, so the other columns must pass as well,
	// including those the file would have carried.
	for (idx_t column = 0; column < types.size(); column++) {
		// A representable type can travel as a server parameter, so its values need no look; the
		// rest must be writable as literals, which is tested value by value.
		if (server_parameters && IsFederationRepresentable(types[column])) {
			continue;
		}
		for (auto &chunk : rows.Chunks({column})) {
			for (idx_t row = 0; row < chunk.size(); row++) {
				// The chunks were asked for this one column, so it sits at index 0 whatever its
				// place in the table.
				if (IsInlinableParameter(chunk.GetValue(0, row))) {
					continue;
				}
				// Casting this column to text works; when it is text-like already, casting the column
				// that keeps the rows off the file does.
				auto suggestion = SuggestedWriteType(types[column], true);
				auto cast = suggestion != types[column]
				                ? SuggestedCastText(names[column], suggestion)
				                : SuggestedCastText(names[changed], SuggestedWriteType(types[changed], true));
				throw InvalidInputException(
				    "Brevora INSERT into \"%s\": column \"%s\" holds %s values, which neither a Parquet file nor an "
				    "INSERT statement carries to this server unchanged; cast in the query, for example %s",
				    table, names[column], types[column].ToString(), cast);
			}
		}
	}
	return road;
}

// Rebuilds nested types from the inside out, so INTEGER[3] becomes INTEGER[], and with
// lossy_as_text a list of INTERVAL becomes a list of VARCHAR. A type that needs no change comes
// back equal to the input, which ChooseRowsRoad uses to tell whether a cast would help.
LogicalType SuggestedWriteType(const LogicalType &type, bool lossy_as_text) {
	switch (type.id()) {
	case LogicalTypeId::ARRAY:
		return LogicalType::LIST(SuggestedWriteType(ArrayType::GetChildType(type), lossy_as_text));
	case LogicalTypeId::LIST:
		return LogicalType::LIST(SuggestedWriteType(ListType::GetChildType(type), lossy_as_text));
	case LogicalTypeId::MAP:
		return LogicalType::MAP(SuggestedWriteType(MapType::KeyType(type), lossy_as_text),
		                        SuggestedWriteType(MapType::ValueType(type), lossy_as_text));
	case LogicalTypeId::STRUCT: {
		child_list_t<LogicalType> children;
		for (auto &child : StructType::GetChildTypes(type)) {
			children.emplace_back(child.first, SuggestedWriteType(child.second, lossy_as_text));
		}
		return LogicalType::STRUCT(std::move(children));
	}
	default:
		break;
	}
	// SOME_VALUES turns into text too, because the suggested cast applies to the whole column and
	// not to single values.
	if (!IsFederationRepresentable(type) || (lossy_as_text && ParquetFitOf(type) != BrevoraParquetFit::EVERY_VALUE)) {
		return LogicalType::VARCHAR;
	}
	return type;
}

string SuggestedCastText(const string &column, const LogicalType &type) {
	return "CAST(" + QuoteIdentifier(column) + " AS " + type.ToString() + ")";
}

void CheckServerCanHoldColumns(const string &table, const vector<string> &names, const vector<LogicalType> &types) {
	// Stops at the shorter of the two lists and raises for the first column that fails.
	for (idx_t i = 0; i < names.size() && i < types.size(); i++) {
		if (IsFederationRepresentable(types[i])) {
			continue;
		}
		throw InvalidInputException("Brevora table \"%s\": column \"%s\" has the type %s, which a brevora table "
		                            "cannot hold (the server would store it as another type); cast it in the query, "
		                            "for example %s",
		                            table, names[i], types[i].ToString(),
		                            SuggestedCastText(names[i], SuggestedWriteType(types[i], false)));
	}
}

} // namespace duckdb
