#!/usr/bin/env python3
"""Scan benchmark of the brevora extension against the fake Brevora server.

It starts the fake server with a generated catalog (one large table, and small tables of 4 and
40 files), then runs the SQL host with the built extension and compares three ways of summing
the same column:

  catalog   SELECT sum(v) FROM <attached catalog>.main.big
  urls      read_parquet over the same files' signed URLs, through the same https file system
  local     read_parquet over the server's local copies of the files

Timings are taken inside one host process (the engine's transaction clock read right before
and right after each query), several rounds interleaved, and the medians compared. A second
host process repeats the queries with the engine's file cache on, to show what a warm repeat
adds. Request counts come from the fake server's journal, one host process per step.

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
        answer = self.request(
            "POST", "/federation/catalogs/%d/schemas/%d/tables/%d/sign-files" % (catalog_id, schema_id, table["id"]),
            {"snapshot_id": table["snapshot_id"], "paths": table["data_files"]}, token=True)
        by_path = {item["path"]: item["url"] for item in answer["urls"]}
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

    def clear_journal(self):
        self.request("DELETE", "/_control/journal")


# ---------------------------------------------------------------------------------------------
# The SQL host


class Host:
    def __init__(self, build, server, work, threads):
        self.command = [os.path.join(build, "host", "brevora_sql"), "-extension-dir",
                        os.path.join(build, "extensions"), "-load",
                        os.path.join(build, "extension", "brevora.duckdb_extension"), "-mode", "list"]
        if not os.access(self.command[0], os.X_OK):
            fail("the SQL host is not built: " + self.command[0])
        self.server = server
        self.work = work
        self.threads = threads
        self.runs = 0

    def preamble(self, attach=True):
        sql = ["SET ca_cert_file = %s;" % quote(self.server.ca)]
        if self.threads:
            sql.append("SET threads = %d;" % self.threads)
        if attach:
            sql.append("CREATE SECRET bench (TYPE brevora, ENDPOINT %s, TOKEN %s, CA_BUNDLE %s);" %
                       (quote(self.server.endpoint), quote(self.server.token), quote(self.server.ca)))
            sql.append("ATTACH 'brevora:bench' AS %s (TYPE brevora, CATALOG '%s');" % (ALIAS, CATALOG))
        return "\n".join(sql) + "\n"

    def run(self, sql, check=True):
        self.runs += 1
        path = os.path.join(self.work, "script-%d.sql" % self.runs)
        with open(path, "w") as out:
            out.write(sql)
        done = subprocess.run(self.command + ["-f", path], capture_output=True, text=True)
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
    """SQL that runs each labelled query in `order`, with the transaction clock read around it."""
    lines = []
    for label in order:
        lines.append("SELECT 'mark', epoch_us(get_current_timestamp());")
        lines.append("SELECT 'result', '%s', (%s);" % (label, queries[label]))
        lines.append("SELECT 'mark', epoch_us(get_current_timestamp());")
    return "\n".join(lines) + "\n"


def parse_timings(output, order):
    marks, results = [], []
    for line in output.splitlines():
        parts = line.split("|")
        if parts[0] == "mark":
            marks.append(int(parts[1]))
        elif parts[0] == "result":
            results.append((parts[1], parts[2]))
    if len(marks) != 2 * len(order) or len(results) != len(order):
        fail("unexpected host output:\n" + output)
    times = collections.defaultdict(list)
    answers = {}
    for i, label in enumerate(order):
        times[label].append((marks[2 * i + 1] - marks[2 * i]) / 1000.0)
        answers.setdefault(label, set()).add(results[i][1])
    return times, answers


def measure(host, queries, labels, rounds, file_cache):
    """First runs (one per label, not counted in the medians), then `rounds` interleaved rounds."""
    first = list(labels)
    order = list(first)
    for r in range(rounds):
        # Rotating the order spreads any drift of the machine over every leg alike.
        shift = r % len(labels)
        order += labels[shift:] + labels[:shift]
    sql = host.preamble() + "SET enable_external_file_cache = %s;\n" % ("true" if file_cache else "false")
    sql += timed_script(queries, order)
    output = host.run(sql).stdout
    times, answers = parse_timings(output, order)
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


def request_counts(server, host, query, repeats):
    """Requests the server received for `repeats` runs of `query` in a fresh attachment."""
    server.clear_journal()
    host.run(host.preamble() + "SELECT 1;\n" + (query + ";\n") * repeats)
    return collections.Counter(classify(e) for e in server.journal())


def per_query(server, host, query):
    base = request_counts(server, host, "SELECT 1", 0)
    one = request_counts(server, host, query, 1)
    two = request_counts(server, host, query, 2)
    first = one - base
    repeat = two - one
    return first, repeat


# ---------------------------------------------------------------------------------------------


def fixture(rows, files, request_files, request_rows_per_file):
    tables = [{
        "name": "big",
        "description": "benchmark table",
        "files_per_snapshot": files,
        "columns": [{"name": "id", "type": "BIGINT"}, {"name": "v", "type": "BIGINT"}],
        "rows_sql": "SELECT i, i %% 1000 FROM range(%d) t(i)" % rows,
    }]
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


def main():
    parser = argparse.ArgumentParser(description="Scan benchmark of the brevora extension (see bench/README.md).")
    parser.add_argument("build", help="the build directory")
    parser.add_argument("--rows", type=int, default=10_000_000, help="rows of the large table (10,000,000)")
    parser.add_argument("--files", type=int, default=10, help="files of the large table (10)")
    parser.add_argument("--rounds", type=int, default=7, help="counted rounds of each query (7)")
    parser.add_argument("--request-files", default="4,40", help="file counts of the request tables (4,40)")
    parser.add_argument("--threads", type=int, default=0, help="engine threads (default: the engine's own)")
    parser.add_argument("--smoke", action="store_true", help="tiny sizes, one round: checks that the bench runs")
    parser.add_argument("--keep", action="store_true", help="keep the work directory")
    args = parser.parse_args()
    if args.smoke:
        args.rows, args.rounds = 20_000, 1
    request_files = [int(n) for n in args.request_files.split(",") if n]
    build = os.path.abspath(args.build)

    work = tempfile.mkdtemp(prefix="brevora-bench-")
    server = None
    try:
        started = time.time()
        server = FakeServer(build, work, fixture(args.rows, args.files, request_files, 10 if args.smoke else 2500))
        server.request("POST", "/_control/settings", {"url_lifetime_seconds": 3600})
        host = Host(build, server, work, args.threads)
        urls = server.signed_urls("big")
        local = server.local_files("big")
        size = sum(os.path.getsize(p) for p in local)
        print("Scan benchmark: %s rows in %d files (%.1f MB of Parquet); the server wrote them in %.1f s" %
              (format(args.rows, ","), len(local), size / 1e6, time.time() - started))

        queries = {
            "catalog": "SELECT sum(v) FROM %s.main.big" % ALIAS,
            "urls": "SELECT sum(v) FROM read_parquet(%s)" % file_list(urls),
            "local": "SELECT sum(v) FROM read_parquet(%s)" % file_list(local),
        }
        names = {
            "catalog": "catalog scan (%s.main.big)" % ALIAS,
            "urls": "read_parquet, same signed URLs",
            "local": "read_parquet, local files",
        }
        labels = ["catalog", "urls", "local"]
        try:
            host.run(host.preamble() + queries["catalog"] + ";\n")
        except HostError as error:
            fail("the catalog scan failed: " + str(error))

        firsts, counted, answers = measure(host, queries, labels, args.rounds, file_cache=False)
        distinct = set().union(*answers.values())
        if len(distinct) != 1:
            fail("the legs disagree on the sum: %s" % answers)
        print("Every query returned sum(v) = %s\n" % distinct.pop())
        print("Engine file cache off (every run reads every byte), %d rounds, milliseconds:" % args.rounds)
        print("  %-36s %9s %9s %9s %9s" % ("", "median", "min", "max", "first"))
        for label in labels:
            median, low, high = summary(counted[label])
            print("  %-36s %9.1f %9.1f %9.1f %9.1f" % (names[label], median, low, high, firsts[label]))
        medians = {label: statistics.median(counted[label]) for label in labels}
        if "catalog" in labels:
            ratio = medians["catalog"] / medians["urls"]
            print("  catalog / same-URL read_parquet: %.3f (target: at most 1.10)" % ratio)
        print("  same-URL / local read_parquet:   %.3f" % (medians["urls"] / medians["local"]))

        firsts, counted, _ = measure(host, queries, labels, args.rounds, file_cache=True)
        print("\nEngine file cache on (warm repeats), %d rounds, milliseconds:" % args.rounds)
        print("  %-36s %9s %9s %9s %9s" % ("", "median", "min", "max", "first"))
        for label in labels:
            median, low, high = summary(counted[label])
            print("  %-36s %9.1f %9.1f %9.1f %9.1f" % (names[label], median, low, high, firsts[label]))
        if "catalog" in labels:
            extra = statistics.median(counted["catalog"]) - statistics.median(counted["urls"])
            print("  a warm catalog repeat takes %+.1f ms against the same-URL read_parquet repeat" % extra)
            extra = statistics.median(counted["catalog"]) - statistics.median(counted["local"])
            print("  and %+.1f ms against reading the local files (its requests are listed below)" % extra)

        kinds = ["listing", "snapshot", "sign-files", "manifest", "data HEAD", "data GET"]
        print("\nRequests per query (fake server journal; metadata = everything but data-file HEAD and GET):")
        print("  %-34s %-7s %s %9s" % ("query", "run", " ".join("%10s" % k for k in kinds), "metadata"))
        metadata = {}
        for n in request_files:
            for suffix in ("", "_manifest"):
                table = "files_%d%s" % (n, suffix)
                rows = []
                if "catalog" in labels:
                    rows.append(("catalog %s" % table, "SELECT sum(v) FROM %s.main.%s" % (ALIAS, table)))
                if not suffix:
                    rows.append(("read_parquet, %d signed URLs" % n,
                                 "SELECT sum(v) FROM read_parquet(%s)" % file_list(server.signed_urls(table))))
                for name, query in rows:
                    for run, counts in zip(("first", "repeat"), per_query(server, host, query)):
                        meta = sum(v for k, v in counts.items() if not k.startswith("data "))
                        if name.startswith("catalog"):
                            metadata.setdefault((suffix, run), {})[n] = meta
                        print("  %-34s %-7s %s %9d" % (name, run, " ".join("%10d" % counts[k] for k in kinds), meta))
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
