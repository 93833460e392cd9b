/*
 * Implements three SQL functions that return text: two constants fixed at compile time and a probe
 * for a CA bundle. The constant ones go through ConstantText, which writes one value for the whole
 * chunk. The probe does the same when called without arguments, but with arguments it works row by
 * row. Its bind step checks external access before any row is processed.
 */
#include "brevora_scalar_functions.hpp"

#include "client/brevora_tls_trust.hpp"
#include "duckdb/main/client_context.hpp"

#include <openssl/opensslv.h>

namespace duckdb {

namespace {

// The vector type has to be set first, because the ConstantVector calls expect a constant vector.
// AddString copies text into the result, so the caller's buffer may go away afterwards.
void ConstantText(DataChunk &args, Vector &result, const char *text) {
	result.SetVectorType(VectorType::CONSTANT_VECTOR);
	ConstantVector::GetData<string_t>(result)[0] = StringVector::AddString(result, text);
	ConstantVector::SetNull(result, false);
}

void VersionFunction(DataChunk &args, ExpressionState &state, Vector &result) {
	ConstantText(args, result, BrevoraScalarFunctions::VERSION);
}

void OpensslVersionFunction(DataChunk &args, ExpressionState &state, Vector &result) {
	ConstantText(args, result, BrevoraScalarFunctions::OpensslVersionText());
}

// Refuses while the query is being bound, before the file system is probed. Only a setting that is
// present and false refuses; a missing or NULL one lets the call through. The null return means
// there is no bind data to carry along.
unique_ptr<FunctionData> DefaultCaBundleBind(ClientContext &context, ScalarFunction &bound_function,
                                             vector<unique_ptr<Expression>> &arguments) {
	Value external_access;
	if (context.TryGetCurrentSetting("enable_external_access", external_access) && !external_access.IsNull() &&
	    !BooleanValue::Get(external_access.DefaultCastAs(LogicalType::BOOLEAN))) {
		throw PermissionException("brevora_default_ca_bundle() probes the filesystem and requires external access. "
		                          "SET enable_external_access=true to allow it.");
	}
	return nullptr;
}

void DefaultCaBundleFunction(DataChunk &args, ExpressionState &state, Vector &result) {
	if (args.ColumnCount() == 0) {
		// The temporary string lives until this call returns, which is long enough because its
		// text is copied.
		ConstantText(args, result, BrevoraTlsTrust::ProbeDefaultCaBundle().c_str());
		return;
	}
	auto count = args.size();
	vector<UnifiedVectorFormat> formats(args.ColumnCount());
	for (idx_t col = 0; col < args.ColumnCount(); col++) {
		// Arguments may arrive as constant, flat or dictionary vectors; the unified format lets
		// one loop read them all, provided each row goes through sel.
		args.data[col].ToUnifiedFormat(count, formats[col]);
	}
	result.SetVectorType(VectorType::FLAT_VECTOR);
	auto out = FlatVector::GetData<string_t>(result);
	auto &validity = FlatVector::Validity(result);
	for (idx_t row = 0; row < count; row++) {
		vector<string> candidates;
		bool any_null = false;
		for (idx_t col = 0; col < args.ColumnCount(); col++) {
			auto index = formats[col].sel->get_index(row);
			// One NULL argument makes the row's result NULL, and no probe is made for that row.
			if (!formats[col].validity.RowIsValid(index)) {
				any_null = true;
				break;
			}
			candidates.push_back(UnifiedVectorFormat::GetData<string_t>(formats[col])[index].GetString());
		}
		if (any_null) {
			validity.SetInvalid(row);
			continue;
		}
		// Candidates are passed in argument order, gathered afresh for each row.
		out[row] = StringVector::AddString(result, BrevoraTlsTrust::ProbeCaBundle(candidates));
	}
}

} // namespace

const char *BrevoraScalarFunctions::OpensslVersionText() {
	return OPENSSL_VERSION_TEXT;
}

ScalarFunction BrevoraScalarFunctions::GetVersionFunction() {
	ScalarFunction function("brevora_version", {}, LogicalType::VARCHAR, VersionFunction);
	// CONSISTENT promises the same result for the same arguments, so the engine may fold the call
	// into a constant while planning.
	function.stability = FunctionStability::CONSISTENT;
	return function;
}

ScalarFunction BrevoraScalarFunctions::GetOpensslVersionFunction() {
	ScalarFunction function("brevora_openssl_version", {}, LogicalType::VARCHAR, OpensslVersionFunction);
	function.stability = FunctionStability::CONSISTENT;
	return function;
}

ScalarFunction BrevoraScalarFunctions::GetDefaultCaBundleFunction() {
	ScalarFunction function("brevora_default_ca_bundle", {}, LogicalType::VARCHAR, DefaultCaBundleFunction,
	                        DefaultCaBundleBind);
	function.stability = FunctionStability::CONSISTENT;
	// Lets the function, declared with no fixed parameters, take any number of text arguments,
	// each one a candidate.
	function.varargs = LogicalType::VARCHAR;
	return function;
}

} // namespace duckdb
