// What the server refuses in a /queries/run request before running it: parameters when its
// policy does not announce QUERY_PARAMETERS, bare '?' placeholders (its parser takes only
// "$n"), and statements that write a column a row-level policy masks.
#pragma once

#include "context.hpp"

namespace fake {

//! Answers the refusal and returns false, or returns true when the request may run.
bool CheckQueryRequest(ServerContext &ctx, Catalog &catalog, const std::string &text, const Json &body,
                       httplib::Response &res);

} // namespace fake
