#!/usr/bin/env python3
"""Scan benchmark: one table of 10 files and 10 million rows on the fake server, summed through the
attached catalog, through read_parquet over the same signed URLs (same https file system), and
through read_parquet over the local files; then the requests one query sends for 4 and 40 files.

Usage: python3 bench/scan_bench.py <build-dir> [--rows N] [--runs N]

Times are wall-clock differences between host runs with and without the query (the process
start, extension load and ATTACH are subtracted), best of --runs. Ratios come from one run.
"""
import argparse
import json
import os
import re
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def fixture(rows):
    def table(name, files, count):
        return {"name": name, "files_per_snapshot": files,
                "columns": [{"name": "id", "type": "BIGINT"}, {"name": "v", "type": "INTEGER"}],
                "rows_sql": f"SELECT i, (i % 1000)::INTEGER FROM range({count}) t(i)"}
    return {"catalogs": [{"name": "bench", "storage": {"kind": "s3", "presigning": True},
                          "schemas": [{"name": "main", "tables": [table("big", 10, rows), table("f4", 4, 40000),
                                                                   table("f40", 40, 40000)]}]}]}


class Server:
    def __init__(self, build, work, rows):
        path = os.path.join(work, "fixture.json")
        with open(path, "w") as out:
            json.dump(fixture(rows), out)
        self.token = "bench-token-" + str(os.getpid())
        self.data = os.path.join(work, "data")
        self.out = open(os.path.join(work, "server.out"), "w+")
        self.proc = subprocess.Popen([os.path.join(build, "testing/fake_server/brevora_fake_server"), "--fixture", path,
                                      "--tls-dir", os.path.join(work, "tls"), "--port", "0", "--token", self.token,
                                      "--data-dir", self.data], stdout=self.out, stderr=subprocess.STDOUT)
        deadline = time.time() + 600
        text = ""
        while time.time() < deadline:
            self.out.seek(0)
            text = self.out.read()
            if re.search(r"^READY", text, re.M):
                break
            if self.proc.poll() is not None:
                sys.exit("fake server stopped:\n" + text)
            time.sleep(0.2)
        self.endpoint = re.search(r"^ENDPOINT (\S+)", text, re.M).group(1)
        self.ca = re.search(r"^CA_BUNDLE (\S+)", text, re.M).group(1)
        self.tls = ssl.create_default_context(cafile=self.ca)

    def call(self, method, path, body=None, token=False):
        headers = {"Content-Type": "application/json"}
        if token:
            headers["Authorization"] = "Bearer " + self.token
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(self.endpoint + path, data=data, method=method, headers=headers)
        with urllib.request.urlopen(request, context=self.tls) as answer:
            text = answer.read()
        return json.loads(text) if text else None

    def table(self, name):
        for catalog in self.call("GET", "/_control/state")["catalogs"]:
            for schema in catalog["schemas"]:
                for table in schema["tables"]:
                    if table["name"] == name:
                        return catalog["id"], schema["id"], table
        raise KeyError(name)

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def host_time(build, sql):
    command = [os.path.join(build, "host/brevora_sql"), "-mode", "list", "-extension-dir",
               os.path.join(build, "extensions"), "-load", os.path.join(build, "extension/brevora.duckdb_extension")]
    start = time.perf_counter()
    run = subprocess.run(command, input=sql, capture_output=True, text=True)
    elapsed = time.perf_counter() - start
    if run.returncode != 0:
        sys.exit("query failed: " + run.stderr)
    return elapsed, run.stdout


def best(build, sql, runs):
    times = []
    out = ""
    for _ in range(runs):
        elapsed, out = host_time(build, sql)
        times.append(elapsed)
    return min(times), out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--rows", type=int, default=10_000_000)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    with tempfile.TemporaryDirectory() as work:
        server = Server(build, work, args.rows)
        try:
            run(server, build, args)
        finally:
            server.stop()


def run(server, build, args):
    setup = (f"CREATE SECRET s (TYPE brevora, ENDPOINT '{server.endpoint}', TOKEN '{server.token}', "
             f"CA_BUNDLE '{server.ca}');\nATTACH 'brevora:s' AS b (TYPE brevora);\n"
             f"SET ca_cert_file = '{server.ca}';\n")
    catalog_id, schema_id, big = server.table("big")
    signed = server.call("POST", f"/federation/catalogs/{catalog_id}/schemas/{schema_id}/tables/{big['id']}/sign-files",
                         {"snapshot_id": big["snapshot_id"], "paths": big["data_files"]}, token=True)["urls"]
    urls = ", ".join("'" + entry["url"] + "'" for entry in signed)
    local = ", ".join("'" + os.path.join(server.data, "objects", path.split("s3://", 1)[1]) + "'"
                      for path in big["data_files"])
    queries = {
        "catalog scan": "SELECT sum(v) FROM b.main.big;\n",
        "read_parquet, same signed URLs": f"SELECT sum(v) FROM read_parquet([{urls}]);\n",
        "read_parquet, local files": f"SELECT sum(v) FROM read_parquet([{local}]);\n",
    }
    base, _ = best(build, setup, args.runs)
    results = {}
    answers = set()
    for label, query in queries.items():
        elapsed, out = best(build, setup + query, args.runs)
        results[label] = elapsed - base
        answers.add("\n".join(line for line in out.splitlines() if line != "true"))
    if len(answers) != 1:
        sys.exit("the three reads disagree: " + repr(answers))
    print(f"table: {len(big['data_files'])} files, {args.rows} rows; sum(v) = {answers.pop()}")
    for label, seconds in results.items():
        print(f"  {label:34s} {seconds * 1000:9.1f} ms")
    ratio = results["catalog scan"] / results["read_parquet, same signed URLs"]
    print(f"  catalog scan / same-URL read_parquet: {ratio:.3f} (target 1.10)")
    once, _ = best(build, setup + queries["catalog scan"], args.runs)
    twice, _ = best(build, setup + queries["catalog scan"] * 2, args.runs)
    print(f"  warm repeat of the catalog scan adds {(twice - once) * 1000:.1f} ms")

    print("requests per query (after ATTACH):")
    for name in ("f4", "f40"):
        catalog_id, schema_id, table = server.table(name)
        prefix = f"/federation/catalogs/{catalog_id}/schemas/{schema_id}/tables/{table['id']}"
        server.call("DELETE", "/_control/journal")
        host_time(build, setup + f"SELECT sum(v) FROM b.main.{name};\n")
        journal = server.call("GET", "/_control/journal")
        counts = {"snapshot": 0, "sign-files": 0, "storage HEAD": 0, "storage GET": 0}
        for entry in journal:
            path = entry["path"]
            if path == prefix + "/snapshot":
                counts["snapshot"] += 1
            elif path == prefix + "/sign-files":
                counts["sign-files"] += 1
            elif path.startswith("/storage/"):
                counts["storage " + entry["method"]] = counts.get("storage " + entry["method"], 0) + 1
        metadata = counts["snapshot"] + counts["sign-files"] + counts["storage HEAD"]
        print(f"  {len(table['data_files']):3d} files: metadata requests {metadata} ({counts}), "
              f"data GETs {counts['storage GET']}")


if __name__ == "__main__":
    main()
