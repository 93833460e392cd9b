//===----------------------------------------------------------------------===//
// Small text utilities of the statements the extension writes or forwards: identifiers quoted
// so that a server that folds case still reaches exactly the named object, and the catalog
// qualifiers of table references rewritten from attached names into the server's catalog names.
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
//! Adds the catalog's pair unless one with its attached name (case-insensitive) is there.
void AddCatalogNamePair(vector<CatalogNamePair> &pairs, BrevoraCatalog &catalog);
void AddCatalogNamePair(vector<CatalogNamePair> &pairs, const string &attached_name, const string &server_name);
//! Rewrites the catalog qualifier of every table reference (and of an INSERT or CREATE TABLE
//! target) written under an attached name into the server's name, quoted or not; a text that
//! does not parse into one statement is returned unchanged.
string RewriteCatalogQualifiers(const string &text, const vector<CatalogNamePair> &pairs);

} // namespace duckdb
