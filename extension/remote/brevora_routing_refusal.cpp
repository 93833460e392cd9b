/*
 * Builds the refusal texts and throws them as InvalidInputException. RaiseScanRefusal picks the
 * frame from the routing class. The reason is set into the middle of a sentence, so callers pass a
 * clause without a capital letter or a closing full stop.
 */
#include "remote/brevora_routing_refusal.hpp"

#include "duckdb/common/exception.hpp"

namespace duckdb {

string LocalExecutionRefusalMessage(const string &reason) {
	return "brevora_disable_local_execution is on for this catalog, so the statement must execute on the server -- "
	       "but " +
	       reason +
	       ". Rewrite the statement, or turn the mode off with SET brevora_disable_local_execution = false (a catalog "
	       "whose storage cannot presign stays in this mode regardless).";
}

string ProtectedRelationRefusalMessage(const string &relation, const string &reason) {
	return "A row-level policy protects \"" + relation +
	       "\" for your active role, so the server serves it only through SQL -- but " + reason +
	       ". Rewrite the statement so this relation is read by a plain query.";
}

void RaiseLocalExecutionRefusal(const string &reason) {
	throw InvalidInputException(LocalExecutionRefusalMessage(reason));
}

void RaiseProtectedRelationRefusal(const string &relation, const string &reason) {
	throw InvalidInputException(ProtectedRelationRefusalMessage(relation, reason));
}

void RaiseScanRefusal(int routing_class, const string &relation, const string &reason) {
	// The call inside does not return, so the line after the block is reached only for the other
	// classes.
	if (routing_class == 2) {
		RaiseProtectedRelationRefusal(relation, reason);
	}
	RaiseLocalExecutionRefusal(reason);
}

} // namespace duckdb
