#!/usr/bin/env python3
"""Scan benchmark of the brevora extension against the fake Brevora server.

It starts the fake server with a generated catalog (the same rows as one table of 10 files and
one of 100 files, and small tables of 4 and 40 files), then runs the SQL host with the built
extension and compares, for each file count, engine thread count and trust store:

  catalog   SELECT sum(v) FROM <attached catalog>.main.<table>
  local     read_parquet over the server's local copies of the same files
  urls      read_parquet over the same files' signed URLs, through the same https file system
  bind      EXPLAIN of the catalog query: binding a catalog table, without reading data

Two trust stores: the server's one-certificate test CA, and a system-sized one (the machine's CA
bundle with the test CA added), which is what a user with the default trust pays on every new TLS
connection. Timings are taken inside one host process per leg (the engine's transaction clock
read right before and right after each query), several rounds interleaved, and the medians
compared. New TLS connections per query come from the server's count of accepted connections,
request counts from its journal, one host process per step.

Run it through `./dev bench` (see bench/README.md).
"""
import argparse
import collections
import json
import os
import shutil
import signal
import ssl
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

CATALOG = "bench"
ALIAS = "bc"
# Paths per sign-files request, as the extension sends them by default; the server refuses more
# than 1,000.
SIGN_FILES_BATCH = 900


def fail(message):
    print("scan bench: " + message, file=sys.stderr)
    sys.exit(1)


# ---------------------------------------------------------------------------------------------
# The fake server


class FakeServer:
    def __init__(self, build, work, fixture):
        self.binary = os.path.join(build, "testing", "fake_server", "brevora_fake_server")
        if not os.access(self.binary, os.X_OK):
            fail("the fake server is not built: " + self.binary)
        self.token = "bench-" + os.urandom(12).hex()
        self.data_dir = os.path.join(work, "server-data")
        fixture_path = os.path.join(work, "fixture.json")
        with open(fixture_path, "w") as out:
            json.dump(fixture, out)
        self.log_path = os.path.join(work, "server.out")
        self.log = open(self.log_path, "w")
        self.process = subprocess.Popen(
            [self.binary, "--fixture", fixture_path, "--tls-dir", os.path.join(work, "tls"), "--port", "0",
             "--token", self.token, "--data-dir", self.data_dir],
            stdout=self.log, stderr=subprocess.STDOUT)
        self.endpoint = self.ca = None
        deadline = time.time() + 600
        while time.time() < deadline:
            with open(self.log_path) as log:
                lines = log.read().splitlines()
            for line in lines:
                if line.startswith("ENDPOINT "):
                    self.endpoint = line.split(" ", 1)[1]
                elif line.startswith("CA_BUNDLE "):
                    self.ca = line.split(" ", 1)[1]
            if "READY" in lines:
                break
            if self.process.poll() is not None:
                fail("the fake server stopped while starting:\n" + "\n".join(lines))
            time.sleep(0.1)
        else:
            self.stop()
            fail("the fake server did not start within 600 s")
        self.tls = ssl.create_default_context(cafile=self.ca)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()

    def request(self, method, path, body=None, token=False):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.endpoint + path, data=data, method=method)
        if data is not None:
            req.add_header("Content-Type", "application/json")
        if token:
            req.add_header("Authorization", "Bearer " + self.token)
        try:
            with urllib.request.urlopen(req, context=self.tls, timeout=120) as answer:
                text = answer.read().decode()
        except urllib.error.HTTPError as error:
            fail("%s %s answered %d: %s" % (method, path, error.code, error.read().decode(errors="replace")))
        return json.loads(text) if text else None

    def table(self, name):
        for catalog in self.request("GET", "/_control/state")["catalogs"]:
            if catalog["name"] != CATALOG:
                continue
            for schema in catalog["schemas"]:
                for table in schema["tables"]:
                    if table["name"] == name:
                        return catalog["id"], schema["id"], table
        fail("table %s is not on the server" % name)

    def signed_urls(self, name):
        """The table's data files as the server's signing endpoint hands them out, in file order."""
        catalog_id, schema_id, table = self.table(name)
        paths = table["data_files"]
        by_path = {}
        for start in range(0, len(paths), SIGN_FILES_BATCH):
            answer = self.request(
                "POST", "/federation/catalogs/%d/schemas/%d/tables/%d/sign-files" % (catalog_id, schema_id, table["id"]),
                {"snapshot_id": table["snapshot_id"], "paths": paths[start:start + SIGN_FILES_BATCH]}, token=True)
            by_path.update((item["path"], item["url"]) for item in answer["urls"])
        missing = [path for path in table["data_files"] if path not in by_path]
        if missing:
            fail("the signing endpoint left out " + ", ".join(missing))
        return [by_path[path] for path in table["data_files"]]

    def local_files(self, name):
        prefix = "s3://"
        _, _, table = self.table(name)
        return [os.path.join(self.data_dir, "objects", path[path.index(prefix) + len(prefix):])
                for path in table["data_files"]]

    def journal(self):
        return self.request("GET", "/_control/journal")

    def connections(self):
        """Connections the server has accepted so far."""
        return self.request("GET", "/_control/connections")["accepted"]

    def clear_journal(self):
        self.request("DELETE", "/_control/journal")


# ---------------------------------------------------------------------------------------------
# The SQL host


class Host:
    def __init__(self, build, server, work, ca, threads):
        self.command = [os.path.join(build, "host", "brevora_sql"), "-extension-dir",
                        os.path.join(build, "extensions"), "-load",
                        os.path.join(build, "extension", "brevora.duckdb_extension"), "-mode", "list"]
        if not os.access(self.command[0], os.X_OK):
            fail("the SQL host is not built: " + self.command[0])
        self.server = server
        self.work = work
        self.ca = ca
        self.threads = threads
        self.runs = 0

    def preamble(self, attach=True):
        # The data files and the server's own requests are verified against the same store.
        sql = ["SET ca_cert_file = %s;" % quote(self.ca)]
        if self.threads:
            sql.append("SET threads = %d;" % self.threads)
        if attach:
            sql.append("CREATE SECRET bench (TYPE brevora, ENDPOINT %s, TOKEN %s, CA_BUNDLE %s);" %
                       (quote(self.server.endpoint), quote(self.server.token), quote(self.ca)))
            sql.append("ATTACH 'brevora:bench' AS %s (TYPE brevora, CATALOG '%s');" % (ALIAS, CATALOG))
        return "\n".join(sql) + "\n"

    def run(self, sql, check=True):
        """Runs the script in a new host process; the answer carries its output and peak_rss_mb,
        the process's peak resident memory."""
        self.runs += 1
        path = os.path.join(self.work, "script-%d.sql" % self.runs)
        with open(path, "w") as out:
            out.write(sql)
        outputs = [os.path.join(self.work, "script-%d.%s" % (self.runs, name)) for name in ("out", "err")]
        with open(outputs[0], "w") as stdout, open(outputs[1], "w") as stderr:
            process = subprocess.Popen(self.command + ["-f", path], stdout=stdout, stderr=stderr)
            # wait4 rather than wait: it also reports the child's own peak memory.
            _, status, usage = os.wait4(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(status)
        texts = []
        for name in outputs:
            with open(name) as text:
                texts.append(text.read())
            os.remove(name)
        done = subprocess.CompletedProcess(process.args, process.returncode, texts[0], texts[1])
        done.peak_rss_mb = usage.ru_maxrss / 1024.0
        if check and done.returncode != 0:
            raise HostError(done.stderr.strip().replace(self.server.token, "<token>"))
        return done


class HostError(Exception):
    pass


def quote(text):
    return "'" + text.replace("'", "''") + "'"


def file_list(paths):
    return "[" + ", ".join(quote(p) for p in paths) + "]"


# ---------------------------------------------------------------------------------------------
# Timings


def timed_script(queries, order):
    """SQL that runs each labelled query in `order`, with the transaction clock read around it.
    A query that begins with EXPLAIN runs as it is; the others run as a scalar subquery."""
    lines = []
    for label in order:
        lines.append("SELECT 'mark', epoch_us(get_current_timestamp());")
        if queries[label].startswith("EXPLAIN"):
            lines.append(queries[label] + ";")
        else:
            lines.append("SELECT 'result', '%s', (%s);" % (label, queries[label]))
        lines.append("SELECT 'mark', epoch_us(get_current_timestamp());")
    return "\n".join(lines) + "\n"


def parse_timings(output, queries, order):
    marks, results = [], []
    for line in output.splitlines():
        parts = line.split("|")
        if parts[0] == "mark":
            marks.append(int(parts[1]))
        elif parts[0] == "result":
            results.append((parts[1], parts[2]))
    expected_results = [label for label in order if not queries[label].startswith("EXPLAIN")]
    if len(marks) != 2 * len(order) or len(results) != len(expected_results):
        fail("unexpected host output:\n" + output)
    times = collections.defaultdict(list)
    answers = {}
    for i, label in enumerate(order):
        times[label].append((marks[2 * i + 1] - marks[2 * i]) / 1000.0)
    for label, (got_label, value) in zip(expected_results, results):
        answers.setdefault(label, set()).add(value)
    return times, answers


def measure(host, queries, labels, rounds, file_cache, setup=""):
    """First runs (one per label, not counted in the medians), then `rounds` interleaved rounds,
    after the statements of `setup`."""
    first = list(labels)
    order = list(first)
    for r in range(rounds):
        # Rotating the order spreads any drift of the machine over every leg alike.
        shift = r % len(labels)
        order += labels[shift:] + labels[:shift]
    sql = host.preamble() + "SET enable_external_file_cache = %s;\n" % ("true" if file_cache else "false")
    sql += setup + timed_script(queries, order)
    output = host.run(sql).stdout
    times, answers = parse_timings(output, queries, order)
    firsts = {label: times[label][0] for label in labels}
    counted = {label: times[label][1:] for label in labels}
    return firsts, counted, answers


def summary(values):
    return statistics.median(values), min(values), max(values)


# ---------------------------------------------------------------------------------------------
# Requests per query


def classify(entry):
    path, method = entry["path"], entry["method"]
    if path.startswith("/storage/"):
        if path.endswith(".json.zst"):
            return "manifest"
        return "data " + method
    if path.endswith("/snapshot"):
        return "snapshot"
    if path.endswith("/sign-files"):
        return "sign-files"
    if "/queries" in path:
        return "history"
    return "listing"


def request_counts(server, host, query, repeats, setup=""):
    """Requests and new connections the server received for `repeats` runs of `query` in a fresh
    attachment, after the statements of `setup`."""
    server.clear_journal()
    before = server.connections()
    host.run(host.preamble() + "SELECT 1;\n" + setup + (query + ";\n") * repeats)
    counts = collections.Counter(classify(e) for e in server.journal())
    # The reading of the count above is a connection of its own, the same in every step.
    counts["connections"] = server.connections() - before
    return counts


def per_query(server, host, query, setup=""):
    base = request_counts(server, host, "SELECT 1", 0, setup)
    one = request_counts(server, host, query, 1, setup)
    two = request_counts(server, host, query, 2, setup)
    first = subtract(one, base)
    repeat = subtract(two, one)
    return first, repeat


def subtract(a, b):
    return collections.Counter({k: a[k] - b[k] for k in set(a) | set(b)})


# ---------------------------------------------------------------------------------------------


def fixture(rows, file_counts, request_files, request_rows_per_file, filler_tables):
    tables = []
    # One-row tables a session reads first, to scan the large ones past the attachment's URL cache.
    for i in range(1, filler_tables + 1):
        tables.append({"name": "filler_%d" % i, "columns": [{"name": "id", "type": "BIGINT"},
                                                            {"name": "v", "type": "BIGINT"}],
                       "rows_sql": "SELECT %d, 1" % i})
    for n in file_counts:
        tables.append({
            "name": "big_%d" % n,
            "description": "benchmark table in %d files" % n,
            "files_per_snapshot": n,
            "columns": [{"name": "id", "type": "BIGINT"}, {"name": "v", "type": "BIGINT"}],
            "rows_sql": "SELECT i, i %% 1000 FROM range(%d) t(i)" % rows,
        })
    for n in request_files:
        for manifest in (False, True):
            tables.append({
                "name": "files_%d%s" % (n, "_manifest" if manifest else ""),
                "files_per_snapshot": n,
                "manifest": manifest,
                "columns": [{"name": "id", "type": "BIGINT"}, {"name": "v", "type": "BIGINT"}],
                "rows_sql": "SELECT i, i %% 1000 FROM range(%d) t(i)" % (n * request_rows_per_file),
            })
    return {"catalogs": [{"name": CATALOG, "storage": {"kind": "s3", "presigning": True},
                          "schemas": [{"name": "main", "tables": tables}]}]}


def system_sized_bundle(server, work):
    """The machine's CA bundle with the test CA added: what a user with the default trust store
    verifies against, and still able to verify the fake server."""
    candidates = ["/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt", "/etc/ssl/ca-bundle.pem",
                  "/etc/pki/tls/cacert.pem", "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", "/etc/ssl/cert.pem"]
    system = next((c for c in candidates if os.path.isfile(c)), None)
    if not system:
        fail("no system CA bundle found (looked for %s)" % ", ".join(candidates))
    path = os.path.join(work, "system-sized-ca.pem")
    with open(path, "w") as out:
        for source in (system, server.ca):
            with open(source) as part:
                text = part.read()
            out.write(text if text.endswith("\n") else text + "\n")
    with open(path) as bundle:
        certificates = bundle.read().count("BEGIN CERTIFICATE")
    return path, certificates


def queries_for(file_counts, server, tables, rows):
    # The selective filter keeps 1,000 ids from the middle of the table, which the files hold in
    # order: one or two files' statistics match it.
    low = rows // 2
    selective = " WHERE id BETWEEN %d AND %d" % (low, low + 999)
    queries = {}
    for n in file_counts:
        table = tables[n]
        local = "SELECT sum(v) FROM read_parquet(%s)" % file_list(server.local_files(table))
        queries["catalog_%d" % n] = "SELECT sum(v) FROM %s.main.%s" % (ALIAS, table)
        queries["local_%d" % n] = local
        queries["catfilter_%d" % n] = queries["catalog_%d" % n] + selective
        queries["locfilter_%d" % n] = local + selective
        queries["urls_%d" % n] = "SELECT sum(v) FROM read_parquet(%s)" % file_list(server.signed_urls(table))
        queries["bind_%d" % n] = "EXPLAIN SELECT sum(v) FROM %s.main.%s" % (ALIAS, table)
    return queries


def past_tables_leg(build, server, work, queries, file_counts, thread_counts, args, medians):
    """The catalog scans again in sessions that first read `--past-tables` one-row tables: past the
    64 tables the attachment's URL cache keeps, a scan holds its own file list's URLs."""
    setup = "".join("SELECT sum(v) FROM %s.main.filler_%d;\n" % (ALIAS, i) for i in range(1, args.past_tables + 1))
    print("\nA session past %d tables: each session first scans %d one-row tables; test CA, engine file cache off,"
          " %d rounds, median milliseconds; sign-files requests of the first query / a repeat:" %
          (args.past_tables, args.past_tables, args.rounds))
    print("  %7s %5s %9s %12s %9s %8s %11s" % ("threads", "files", "catalog", "past tables", "local", "past/loc",
                                               "sign-files"))
    for threads in thread_counts:
        host = Host(build, server, work, server.ca, threads)
        labels = []
        for n in file_counts:
            labels += ["catalog_%d" % n, "local_%d" % n]
        _, counted, _ = measure(host, queries, labels, args.rounds, file_cache=False, setup=setup)
        for n in file_counts:
            past = statistics.median(counted["catalog_%d" % n])
            local = statistics.median(counted["local_%d" % n])
            first, repeat = per_query(server, host, queries["catalog_%d" % n], setup)
            print("  %7s %5d %9.1f %12.1f %9.1f %8.2f %11s" %
                  (threads or "default", n, medians[("test CA", threads, n)]["catalog"], past, local,
                   ratio(past, local), "%d / %d" % (first["sign-files"], repeat["sign-files"])))


def ratio(a, b):
    return a / b if b > 0 else float("nan")


def main():
    parser = argparse.ArgumentParser(description="Scan benchmark of the brevora extension (see bench/README.md).")
    parser.add_argument("build", help="the build directory")
    parser.add_argument("--rows", type=int, default=10_000_000, help="rows of each large table (10,000,000)")
    parser.add_argument("--files", default="10,100,1000,3000,10000",
                        help="file counts of the large tables (10,100,1000,3000,10000)")
    parser.add_argument("--rounds", type=int, default=7, help="counted rounds of each query (7)")
    parser.add_argument("--request-files", default="4,40", help="file counts of the request tables (4,40)")
    parser.add_argument("--threads", default="1,0",
                        help="engine thread counts, 0 for the engine's default (1,0)")
    parser.add_argument("--past-tables", type=int, default=64,
                        help="one-row tables a session scans before the past-tables leg (64); 0 leaves it out")
    parser.add_argument("--smoke", action="store_true", help="tiny sizes, one round: checks that the bench runs")
    parser.add_argument("--keep", action="store_true", help="keep the work directory")
    args = parser.parse_args()
    if args.smoke:
        args.rows, args.rounds = 20_000, 1
    request_files = [int(n) for n in args.request_files.split(",") if n]
    file_counts = [int(n) for n in args.files.split(",") if n]
    thread_counts = [int(n) for n in args.threads.split(",") if n]
    build = os.path.abspath(args.build)

    work = tempfile.mkdtemp(prefix="brevora-bench-")
    server = None
    try:
        started = time.time()
        server = FakeServer(build, work, fixture(args.rows, file_counts, request_files, 10 if args.smoke else 2500,
                                                     args.past_tables))
        server.request("POST", "/_control/settings", {"url_lifetime_seconds": 3600})
        system_ca, system_certificates = system_sized_bundle(server, work)
        trusts = [("test CA", server.ca, 1), ("system-sized", system_ca, system_certificates)]
        tables = {n: "big_%d" % n for n in file_counts}
        queries = queries_for(file_counts, server, tables, args.rows)
        sizes = {n: sum(os.path.getsize(p) for p in server.local_files(tables[n])) for n in file_counts}
        print("Scan benchmark: %s rows as %s Parquet files (%s MB); the server wrote them in %.1f s" %
              (format(args.rows, ","), " and as ".join(str(n) for n in file_counts),
               " and ".join("%.1f" % (sizes[n] / 1e6) for n in file_counts), time.time() - started))
        print("Trust stores: the test CA (1 certificate) and a system-sized one (%d certificates)" %
              system_certificates)

        labels = []
        for n in file_counts:
            labels += ["catalog_%d" % n, "local_%d" % n, "urls_%d" % n, "bind_%d" % n, "catfilter_%d" % n,
                       "locfilter_%d" % n]
        try:
            check = Host(build, server, work, server.ca, 0)
            check.run(check.preamble() + queries["catalog_%d" % file_counts[0]] + ";\n")
        except HostError as error:
            fail("the catalog scan failed: " + str(error))

        medians = {}
        answers_seen = collections.defaultdict(set)
        legs = ("catalog", "local", "urls", "bind", "catfilter", "locfilter")
        print("\nEngine file cache off (every run reads every byte), %d rounds, median milliseconds;" % args.rounds)
        print("filter: the same sum over 1,000 ids from the middle of the table (catalog, then local files);")
        print("connections: new TLS connections the server accepted for the first query / a repeat")
        print("  %-13s %7s %5s %9s %9s %8s %9s %8s %7s %8s %8s %8s %12s" %
              ("trust", "threads", "files", "catalog", "local", "cat/loc", "same-URL", "cat/URL", "bind", "filter",
               "f-local", "flt/loc", "connections"))
        for trust_name, ca, _ in trusts:
            for threads in thread_counts:
                host = Host(build, server, work, ca, threads)
                _, counted, answers = measure(host, queries, labels, args.rounds, file_cache=False)
                for label, values in answers.items():
                    answers_seen["filter" if "filter" in label else "full"] |= values
                for n in file_counts:
                    m = {kind: statistics.median(counted["%s_%d" % (kind, n)]) for kind in legs}
                    medians[(trust_name, threads, n)] = m
                    first, repeat = per_query(server, host, queries["catalog_%d" % n])
                    print("  %-13s %7s %5d %9.1f %9.1f %8.2f %9.1f %8.2f %7.1f %8.1f %8.1f %8.2f %12s" %
                          (trust_name, threads or "default", n, m["catalog"], m["local"],
                           ratio(m["catalog"], m["local"]), m["urls"], ratio(m["catalog"], m["urls"]), m["bind"],
                           m["catfilter"], m["locfilter"], ratio(m["catfilter"], m["locfilter"]),
                           "%d / %d" % (first["connections"], repeat["connections"])))
        for kind, values in sorted(answers_seen.items()):
            if len(values) != 1:
                fail("the %s legs disagree on the sum: %s" % (kind, sorted(values)))
        print("  every query returned sum(v) = %s, every filtered one %s" %
              (answers_seen["full"].pop(), answers_seen["filter"].pop()))

        largest = max(file_counts)
        print("\nTargets (ratios of this run):")
        for threads in thread_counts:
            name = "threads %-7s" % (threads or "default")
            at = {n: ratio(medians[("test CA", threads, n)]["catalog"], medians[("test CA", threads, n)]["local"])
                  for n in file_counts}
            if 100 in at:
                print("  %s at 100 files: catalog/local %.2f (target: at most %s)" %
                      (name, at[100], "1.5 at 1 thread" if threads == 1 else "2 at 8 threads"))
            if 1000 in at and largest > 1000:
                # A scan's cost per file must not grow with the table's file count.
                print("  %s at %d files: catalog/local %.2f (target: at most 2.5), %.2f times the ratio at 1,000"
                      " files (target: at most 1.2)" % (name, largest, at[largest], ratio(at[largest], at[1000])))
            one = medians[("test CA", threads, largest)]
            system = medians[("system-sized", threads, largest)]
            print("  %s at %d files, system-sized/test CA: catalog %.2f (target: at most 1.2), bind %+.1f ms"
                  " (target: at most 2)" % (name, largest, ratio(system["catalog"], one["catalog"]),
                                            system["bind"] - one["bind"]))

        if args.past_tables > 0:
            past_tables_leg(build, server, work, queries, file_counts, thread_counts, args, medians)

        warm_labels = ["catalog_%d" % largest, "urls_%d" % largest, "local_%d" % largest]
        host = Host(build, server, work, server.ca, 0)
        firsts, counted, _ = measure(host, queries, warm_labels, args.rounds, file_cache=True)
        print("\nEngine file cache on (warm repeats), test CA, default threads, %d files, %d rounds, milliseconds:" %
              (largest, args.rounds))
        print("  %-36s %9s %9s %9s %9s" % ("", "median", "min", "max", "first"))
        names = {"catalog": "catalog scan", "urls": "read_parquet, same signed URLs", "local": "read_parquet, local files"}
        for label in warm_labels:
            median, low, high = summary(counted[label])
            print("  %-36s %9.1f %9.1f %9.1f %9.1f" % (names[label.split("_")[0]], median, low, high, firsts[label]))
        extra = statistics.median(counted[warm_labels[0]]) - statistics.median(counted[warm_labels[1]])
        print("  a warm catalog repeat takes %+.1f ms against the same-URL read_parquet repeat" % extra)
        extra = statistics.median(counted[warm_labels[0]]) - statistics.median(counted[warm_labels[2]])
        print("  and %+.1f ms against reading the local files (its requests are listed below)" % extra)

        kinds = ["listing", "snapshot", "sign-files", "manifest", "data HEAD", "data GET"]
        print("\nRequests and new connections per query, test CA, default threads (fake server journal;"
              " metadata = everything but data-file HEAD and GET):")
        print("  %-34s %-7s %s %9s %11s" % ("query", "run", " ".join("%10s" % k for k in kinds), "metadata",
                                            "connections"))
        metadata = {}
        for n in request_files:
            for suffix in ("", "_manifest"):
                table = "files_%d%s" % (n, suffix)
                rows = [("catalog %s" % table, "SELECT sum(v) FROM %s.main.%s" % (ALIAS, table))]
                if not suffix:
                    rows.append(("read_parquet, %d signed URLs" % n,
                                 "SELECT sum(v) FROM read_parquet(%s)" % file_list(server.signed_urls(table))))
                for name, query in rows:
                    for run, counts in zip(("first", "repeat"), per_query(server, host, query)):
                        meta = sum(v for k, v in counts.items() if k in kinds and not k.startswith("data "))
                        if name.startswith("catalog"):
                            metadata.setdefault((suffix, run), {})[n] = meta
                        print("  %-34s %-7s %s %9d %11d" % (name, run, " ".join("%10d" % counts[k] for k in kinds),
                                                            meta, counts["connections"]))
        for (suffix, run), by_files in sorted(metadata.items()):
            if len(set(by_files.values())) > 1:
                print("  NOTE: catalog metadata requests (%s, %s run) grow with the file count: %s" %
                      ("manifest" if suffix else "inline", run, by_files))
    finally:
        if server:
            server.stop()
        if args.keep:
            print("\nwork directory kept: " + work)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
