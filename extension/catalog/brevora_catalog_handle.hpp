//===----------------------------------------------------------------------===//
// BrevoraCatalogHandle: a catalog as a prepared plan keeps it. A prepared statement outlives
// DETACH, and a catalog attached later may even take the freed catalog's address, so a plan
// reaches its catalog only through this handle, which answers only while the very database that
// planned the statement is still attached under its name.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"

namespace duckdb {

class AttachedDatabase;
class BrevoraCatalog;

class BrevoraCatalogHandle {
public:
	explicit BrevoraCatalogHandle(BrevoraCatalog &catalog);

	//! The catalog while its database is attached under the name it had when the plan was made;
	//! null once it was detached (or replaced by another database of that name).
	optional_ptr<BrevoraCatalog> IfAttached(ClientContext &context) const;

private:
	weak_ptr<AttachedDatabase> database;
	string name;
	BrevoraCatalog *catalog;
};

} // namespace duckdb
