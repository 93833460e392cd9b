// Seeding the model from a fixture description (JSON), and the settings tests may change.
//
// A fixture:
//   {"settings": {...as ApplySettings...},
//    "catalogs": [{"name": "sample", "storage": {"kind": "s3", "presigning": true},
//      "schemas": [{"name": "main",
//        "tables": [{"name": "t", "description": "...",
//                    "columns": [{"name": "id", "type": "INTEGER", "nullable": false, "description": "..."}],
//                    "rows": [[1], [2]]            -- or "rows_sql": "SELECT ... FROM range(10)"
//                    "files_per_snapshot": 2, "manifest": false, "protected": false, "row_predicate": "",
//                    "files": [{"path": "a/data_1.parquet", "rows": [[1]]}],         -- explicit layout
//                    "delete_files": [{"path": "d/del.parquet", "columns": ["file_path", "pos"],
//                                      "rows": [["a/data_1.parquet", 0]]}]}],
//        "views": [{"name": "v", "sql": "SELECT ...", "protected": false}]}]}]}
#pragma once

#include "context.hpp"

namespace fake {

void LoadFixture(ServerContext &ctx, const Json &fixture);
void ApplySettings(ServerContext &ctx, const Json &settings);
Json DefaultPolicy();
//! A table as a fixture describes it, created as another client would create it.
void AddTable(ServerContext &ctx, Catalog &catalog, Schema &schema, const Json &spec);

} // namespace fake
