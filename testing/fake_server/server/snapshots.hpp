// Snapshots: each data change of a table gives it a new snapshot whose Parquet objects are
// written by the engine into the object store, with their statistics and, for tables that use
// one, a "json-zst" manifest.
#pragma once

#include "context.hpp"

namespace fake {

//! The object key prefix of one table: "brevora-fake/warehouse/c1/s2/t3".
std::string TableKeyPrefix(const Catalog &catalog, const Schema &schema, const Table &table);

//! Registers an object already written at its key as a data or delete file of a snapshot.
StoredFile StoreFile(ServerContext &ctx, const std::string &key);

//! Writes the table's engine rows as `files_per_snapshot` files and makes them the table's new
//! snapshot (without delete files).
void SnapshotFromEngine(ServerContext &ctx, Catalog &catalog, Schema &schema, Table &table);

//! Makes `files` (and `deletes`) the table's new snapshot.
void InstallSnapshot(ServerContext &ctx, Catalog &catalog, Schema &schema, Table &table,
                     std::vector<StoredFile> files, std::vector<StoredFile> deletes);

//! Row count and an order-independent hash of every table of a catalog, taken before a
//! statement so that the tables it changed get a new snapshot afterwards.
using Fingerprints = std::map<int64_t, std::pair<int64_t, std::string>>;
Fingerprints Fingerprint(ServerContext &ctx, Catalog &catalog);
void SnapshotChangedTables(ServerContext &ctx, Catalog &catalog, Fingerprints &before);

//! Re-reads a table's columns from the engine, keeping the descriptions the model holds.
void RefreshColumns(ServerContext &ctx, Catalog &catalog, Schema &schema, Table &table);

//! The validator of the table's current snapshot, as sent in "ETag".
std::string SnapshotEtag(ServerContext &ctx, const Table &table);

Json FileJson(const StoredFile &file);
Json ColumnJson(const Column &column);

} // namespace fake
