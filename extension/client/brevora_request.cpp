/*
 * Builds request values, names them for error messages and derives the copy that is sent again
 * after a token change.
 */
#include "client/brevora_request.hpp"

namespace duckdb {

BrevoraRequest::BrevoraRequest(BrevoraHttpMethod method_p, string path_p, string body_p, bool no_retry_p)
    : method(method_p), path(std::move(path_p)), body(std::move(body_p)), no_retry(no_retry_p) {
}

const char *BrevoraRequest::MethodName(BrevoraHttpMethod method) {
	switch (method) {
	case BrevoraHttpMethod::GET:
		return "GET";
	case BrevoraHttpMethod::POST:
		return "POST";
	case BrevoraHttpMethod::PUT:
		return "PUT";
	case BrevoraHttpMethod::PATCH:
		return "PATCH";
	case BrevoraHttpMethod::DELETE:
		return "DELETE";
	}
	// Reached only by a value outside the enumerators, such as one made by a cast.
	throw InternalException("Brevora: unknown request method");
}

string BrevoraRequest::Label() const {
	return string(MethodName(method)) + " " + path;
}

BrevoraRequest CopyRequestForAuthRetry(const BrevoraRequest &request) {
	BrevoraRequest copy = request;
	// Erased from the copy alone; the caller's request keeps its validator.
	copy.headers.erase("If-None-Match");
	return copy;
}

} // namespace duckdb
