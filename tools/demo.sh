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

step "Attaching the fake server's sample catalog: its schemas, tables and views are listed from the server"
server="$build/testing/fake_server/brevora_fake_server"
[[ -x "$server" ]] || cmake --build "$build" --target brevora_fake_server >/dev/null
demo_dir=$(mktemp -d)
token="demo-$RANDOM$RANDOM"
"$server" --fixture "$(dirname "$0")/../testing/fake_server/fixtures/sample.json" --tls-dir "$demo_dir/tls" \
  --port 0 --token "$token" > "$demo_dir/server.out" 2>&1 &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null; rm -rf "$demo_dir"' EXIT
for _ in $(seq 100); do grep -qs '^READY' "$demo_dir/server.out" && break; sleep 0.1; done
endpoint=$(sed -n 's/^ENDPOINT //p' "$demo_dir/server.out")
ca=$(sed -n 's/^CA_BUNDLE //p' "$demo_dir/server.out")
# The token stays out of what is printed.
printf "sql> CREATE SECRET demo (TYPE brevora, ENDPOINT '%s', TOKEN '…', CA_BUNDLE '%s');\n" "$endpoint" "$ca"
attach="CREATE SECRET demo (TYPE brevora, ENDPOINT '$endpoint', TOKEN '$token', CA_BUNDLE '$ca'); ATTACH 'brevora:demo' AS b (TYPE brevora);"
listing="SELECT schema_name, table_name, comment FROM duckdb_tables() WHERE database_name = 'b' ORDER BY ALL;
SELECT schema_name, view_name FROM duckdb_views() WHERE database_name = 'b' ORDER BY ALL;
SELECT table_name, column_name, data_type FROM duckdb_columns() WHERE database_name = 'b' AND schema_name = 'main' AND table_name = 'customers' ORDER BY column_index;"
printf '%s\n' "ATTACH 'brevora:demo' AS b (TYPE brevora);" "$listing" | sed 's/^/sql> /'
"${host[@]}" -c "$attach $listing"

# Every later step is a new session: it attaches again before its own SQL, and what the attach
# prints (the CREATE SECRET result) is left out.
run_attached() {
  printf '%s\n' "$1" | sed 's/^/sql> /'
  "${host[@]}" "${@:2}" -c "$attach SET ca_cert_file = '$ca';" -c "$1" | sed '1,/^└/d'
}
# A plan reads best as plain text.
explain_attached() {
  printf '%s\n' "$1" | sed 's/^/sql> /'
  "${host[@]}" -mode list -c "$attach SET ca_cert_file = '$ca';" -c "$1" | sed '1d; s/^physical_plan|//'
}

step "Table data is read through the engine's https file system, which trusts the CA named by ca_cert_file"
printf "sql> SET ca_cert_file = '%s';\n" "$ca"

step "Reading rows: the data files of each table's current snapshot, opened through signed URLs"
run_attached "SELECT * FROM b.main.customers ORDER BY id LIMIT 3;"
run_attached "SELECT count(*) AS orders, sum(amount) AS total FROM b.main.orders;"

step "A filter skips whole files by their column statistics: the plan shows the file filter and 1 of 4 files scanned"
run_attached "SELECT id, customer_id, amount FROM b.main.orders WHERE id = 42;"
explain_attached "EXPLAIN SELECT id, customer_id, amount FROM b.main.orders WHERE id = 42;"

step "Files listed through a manifest, and a positional delete file removing a row"
run_attached "SELECT kind, count(*) AS n FROM b.main.events GROUP BY kind ORDER BY kind;"
run_attached "SELECT sku, quantity FROM b.main.inventory ORDER BY sku;"

step "A table protected by a row-level policy is read only through the server: it returns just the rows the policy lets you see"
run_attached "SELECT * FROM b.finance.revenue;"
explain_attached "EXPLAIN SELECT * FROM b.finance.revenue WHERE total > 1000;"

step "With brevora_disable_local_execution on, a statement that reads only the server's tables runs there whole"
run_attached "SET brevora_disable_local_execution = true; SELECT c.country, count(*) AS orders FROM b.main.orders o JOIN b.main.customers c ON o.customer_id = c.id GROUP BY c.country ORDER BY c.country;"
echo "The text the server ran (from its query history):"
python3 -c 'import json, ssl, sys, urllib.request
context = ssl.create_default_context(cafile=sys.argv[2])
history = json.load(urllib.request.urlopen(sys.argv[1] + "/_control/history", context=context))
print([entry for entry in history if entry["source"] == "queries/run"][-1]["text"])' "$endpoint" "$ca"

step "Writing rows: an INSERT writes one Parquet file, uploads it to a staging slot and commits it as a new snapshot"
run_attached "INSERT INTO b.main.customers VALUES (6, 'Alan', 'GB', DATE '2024-05-01'), (7, 'Frances', 'US', NULL) RETURNING id, name;"
run_attached "SELECT * FROM b.main.customers WHERE id > 4 ORDER BY id;"

step "CREATE TABLE AS creates the table on the server when it runs, then writes its rows the same way"
run_attached "CREATE TABLE b.main.orders_by_country AS SELECT c.country, count(*) AS orders, sum(o.amount) AS total FROM b.main.orders o JOIN b.main.customers c ON o.customer_id = c.id GROUP BY c.country;"
run_attached "SELECT * FROM b.main.orders_by_country ORDER BY country;"

step "UPDATE, DELETE and MERGE INTO always run on the server, from their own text; they return the server's count"
run_attached "UPDATE b.main.customers SET country = 'FR' WHERE id = 7;" -counts
run_attached "DELETE FROM b.main.customers WHERE id = 6;" -counts
run_attached "SELECT * FROM b.main.customers WHERE id > 4 ORDER BY id;"
echo "The server's query history: statements it ran itself (queries/run), and those the extension reported (client):"
python3 -c 'import json, ssl, sys, urllib.request
context = ssl.create_default_context(cafile=sys.argv[2])
history = json.load(urllib.request.urlopen(sys.argv[1] + "/_control/history", context=context))
for entry in history[-5:]:
    status = (entry.get("finish") or {}).get("status", "-")
    print("%-12s %-8s %s" % (entry["source"], status, " ".join(entry["text"].split())[:90]))' "$endpoint" "$ca"

step "The snapshot functions: a table's current snapshot id, and one token over several tables that changes when any of them does"
run_attached "SELECT brevora_snapshot_id('b.main.orders') AS orders_snapshot, brevora_snapshot_token('b.main.orders', 'b.main.customers') AS token;"

step "brevora_cached: with a CACHE_KEY in the secret, a repeated statement is answered from an encrypted local cache"
# Storage reads as the fake server counts them, to show that a cached repeat reads no data.
data_gets() { curl -s --cacert "$ca" "$endpoint/_control/objects" | python3 -c 'import json, sys; print(sum(o["gets"] for o in json.load(sys.stdin)))'; }
cache_attach="CREATE SECRET demo (TYPE brevora, ENDPOINT '$endpoint', TOKEN '$token', CA_BUNDLE '$ca', CACHE_KEY 'demo-cache-key-0123456789abcdef0123'); ATTACH 'brevora:demo' AS b (TYPE brevora); SET ca_cert_file = '$ca'; SET brevora_cache_dir = '$demo_dir/result-cache';"
printf "sql> CREATE SECRET demo (TYPE brevora, ENDPOINT '%s', TOKEN '…', CA_BUNDLE '%s', CACHE_KEY '…');\n" "$endpoint" "$ca"
cached="SELECT * FROM brevora_cached('SELECT country, count(*) AS customers FROM b.main.customers GROUP BY country ORDER BY country');"
for session in first repeat; do
  before=$(data_gets)
  printf '%s\n' "$cached" | sed 's/^/sql> /'
  "${host[@]}" -c "$cache_attach" -c "$cached" | sed '1,/^└/d'
  printf '(%s session: %s data-file reads from storage)\n' "$session" $(( $(data_gets) - before ))
done
