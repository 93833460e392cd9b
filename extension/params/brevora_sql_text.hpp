//===----------------------------------------------------------------------===//
// Small text utilities of the statements the extension writes or forwards: identifiers quoted
// so that a server that folds case still reaches exactly the named object, trailing semicolons
// trimmed, and attached catalog names rewritten into the server's catalog names.
//===----------------------------------------------------------------------===//
#pragma once

#include "duckdb.hpp"

namespace duckdb {

class BrevoraCatalog;

//! {attached name of a brevora catalog in this database, name of the server catalog it attaches}.
struct CatalogNamePair {
	string attached_name;
	string server_name;
};

//! Unquoted only when all lower-case ASCII letters, digits (not first) and '_', and no keyword.
string QuoteIdentifier(const string &identifier);
//! Removes trailing white space and semicolons.
string TrimTrailingSemicolons(const string &text);
//! Adds the catalog's pair unless one with its attached name (case-insensitive) is there.
void AddCatalogNamePair(vector<CatalogNamePair> &pairs, BrevoraCatalog &catalog);
void AddCatalogNamePair(vector<CatalogNamePair> &pairs, const string &attached_name, const string &server_name);
//! Rewrites unquoted "attached." qualifiers that start an identifier token into the server's name.
string RewriteCatalogQualifiers(const string &text, const vector<CatalogNamePair> &pairs);

} // namespace duckdb
