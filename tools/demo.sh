#!/usr/bin/env bash
# A short guided SQL session with the built extension, run by `./dev demo`.
set -euo pipefail
build=${1:?build directory}
host=("$build/host/brevora_sql" -extension-dir "$build/extensions" -load "$build/extension/brevora.duckdb_extension")

step() { printf '\n== %s\n' "$1"; }
run() { printf '%s\n' "$1" | sed 's/^/sql> /'; "${host[@]}" -c "$1"; }

step "The extension loads into the engine and answers its own functions"
run "SELECT brevora_version() AS version, brevora_openssl_version() AS tls_library, brevora_default_ca_bundle() AS default_ca_bundle;"

step "Its ten settings, with their defaults"
run "SELECT name, value, input_type FROM duckdb_settings() WHERE name LIKE 'brevora_%' ORDER BY name;"

step "Settings are per session: SET applies to the next statement, RESET restores the default"
run "SET brevora_sign_files_batch_size = 2500; SELECT current_setting('brevora_sign_files_batch_size') AS after_set; RESET brevora_sign_files_batch_size; SELECT current_setting('brevora_sign_files_batch_size') AS after_reset;"
