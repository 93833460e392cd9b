#!/usr/bin/env python3
"""Result-cache benchmark of the brevora extension against the fake Brevora server.

For results of 10, 10,000 and 1,000,000 rows, at 1 and 8 engine threads, four legs read the same
rows: `local` from a table in the host's own database, `hit` answered by brevora_cached from the
local result cache, `uncached` through the attached catalog (data read from the server), and
`first store` the first brevora_cached run of the statement (it runs the statement, copies the
rows into the cache's file and reads them back; each round's statement differs by a comment, so
it is new to the cache). Each leg
sums its rows, so the rows are read but not printed. The legs of one thread count run in one SQL
host process, interleaved over several rounds after one warm-up round; each is timed inside the
process by the engine's transaction clock. A hit still pays the account's identity request and
one snapshot request per table it read; the request counts of one hit come from the server's
journal.

Run it through `./dev bench-cache` (see bench/README.md).
"""
import argparse
import collections
import os
import shutil
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scan_bench import ALIAS, CATALOG, FakeServer, Host, classify, fail, quote  # noqa: E402

CACHE_KEY = "bench-cache-key-0123456789abcdef0123"
LEGS = ["local", "hit", "uncached", "first store"]


def kind(entry):
    return "identity" if entry["path"] == "/auth/me/identity" else classify(entry)


def cached(statement):
    return "brevora_cached('%s')" % statement.replace("'", "''")


def table_name(rows):
    return "t_%d" % rows


def bench_fixture(sizes):
    tables = [{
        "name": table_name(rows),
        "files_per_snapshot": min(10, max(1, rows // 100_000)),
        "columns": [{"name": "id", "type": "BIGINT"}, {"name": "v", "type": "BIGINT"}],
        "rows_sql": "SELECT i, i %% 1000 FROM range(%d) t(i)" % rows,
    } for rows in sizes]
    return {"catalogs": [{"name": CATALOG, "storage": {"kind": "s3", "presigning": True},
                          "schemas": [{"name": "main", "tables": tables}]}]}


class CacheHost(Host):
    def __init__(self, build, server, work, threads):
        super().__init__(build, server, work, server.ca, threads)
        self.cache_dir = os.path.join(work, "result-cache-%d" % threads)

    def preamble(self, attach=True):
        sql = super().preamble(attach).replace("(TYPE brevora,", "(TYPE brevora, CACHE_KEY '%s'," % CACHE_KEY)
        return sql + "SET brevora_cache_dir = %s;\n" % quote(self.cache_dir)


def leg_queries(rows, round_number):
    # The comment makes each round's statement new to the cache; the hit reads what it stored.
    statement = "SELECT id, v /* round %d */ FROM %s.main.%s" % (round_number, ALIAS, table_name(rows))
    return {
        "local": "SELECT sum(id) + sum(v) FROM local_%d" % rows,
        "hit": "SELECT sum(id) + sum(v) FROM %s" % cached(statement),
        "uncached": "SELECT sum(id) + sum(v) FROM (%s)" % statement,
        "first store": "SELECT sum(id) + sum(v) FROM %s" % cached(statement),
    }


def timed(label, query):
    return ("SELECT 'mark', epoch_us(get_current_timestamp());\n"
            "SELECT 'result', '%s', (%s);\n"
            "SELECT 'mark', epoch_us(get_current_timestamp());\n" % (label, query))


def run_threads(host, sizes, rounds):
    """Medians of every leg for every size at the host's thread count, and the answers seen."""
    sql = host.preamble() + "SET enable_external_file_cache = false;\n"
    for rows in sizes:
        sql += "CREATE TABLE local_%d AS SELECT id, v FROM %s.main.%s;\n" % (rows, ALIAS, table_name(rows))
    order = []
    for r in range(rounds + 1):
        for rows in sizes:
            queries = leg_queries(rows, r)
            shift = r % len(LEGS)
            for leg in ["first store"] + [l for l in LEGS[shift:] + LEGS[:shift] if l != "first store"]:
                order.append((rows, leg))
                sql += timed("%d %s" % (rows, leg), queries[leg])
    output = host.run(sql).stdout
    marks, answers = [], collections.defaultdict(set)
    for line in output.splitlines():
        parts = line.split("|")
        if parts[0] == "mark":
            marks.append(int(parts[1]))
        elif parts[0] == "result":
            answers[int(parts[1].split()[0])].add(parts[2])
    if len(marks) != 2 * len(order):
        fail("unexpected host output:\n" + output)
    times = collections.defaultdict(list)
    for i, (rows, leg) in enumerate(order):
        if i >= len(sizes) * len(LEGS):  # the first round warms up
            times[(rows, leg)].append((marks[2 * i + 1] - marks[2 * i]) / 1000.0)
    return {key: statistics.median(values) for key, values in times.items()}, answers


def main():
    parser = argparse.ArgumentParser(description="Result-cache benchmark of the brevora extension.")
    parser.add_argument("build", help="the build directory")
    parser.add_argument("--rounds", type=int, default=5, help="counted rounds of each leg (5)")
    parser.add_argument("--smoke", action="store_true", help="tiny sizes, one round: checks that the bench runs")
    args = parser.parse_args()
    sizes = [10, 10_000, 1_000_000]
    threads = [1, 8]
    if args.smoke:
        sizes, args.rounds = [10, 2_000], 1
    build = os.path.abspath(args.build)
    work = tempfile.mkdtemp(prefix="brevora-cache-bench-")
    server = None
    try:
        server = FakeServer(build, work, bench_fixture(sizes))
        server.request("POST", "/_control/settings", {"url_lifetime_seconds": 3600})
        medians = {}
        for count in threads:
            host = CacheHost(build, server, work, count)
            result, answers = run_threads(host, sizes, args.rounds)
            for rows in sizes:
                if len(answers[rows]) != 1:
                    print("cache bench: the legs disagree for %d rows: %s" % (rows, answers[rows]), file=sys.stderr)
                    return 1
            medians[count] = result

        host = CacheHost(build, server, work, 0)
        statement = "SELECT count(*) FROM %s;\n" % cached("SELECT id, v FROM %s.main.%s" % (ALIAS, table_name(sizes[0])))
        host.run(host.preamble() + statement)
        server.clear_journal()
        host.run(host.preamble() + "SELECT 1;\n")
        base = collections.Counter(kind(e) for e in server.journal())
        server.clear_journal()
        host.run(host.preamble() + statement)
        hit = collections.Counter(kind(e) for e in server.journal())
        hit.subtract(base)

        print("Result-cache benchmark: median ms of %d counted rounds, engine file cache off" % args.rounds)
        print("%10s %7s %10s %10s %10s %12s %10s" % ("rows", "threads", "local", "hit", "uncached", "first store",
                                                  "hit/local"))
        for rows in sizes:
            for count in threads:
                m = medians[count]
                print("%10s %7d %10.1f %10.1f %10.1f %12.1f %10.1f" %
                      (format(rows, ","), count, m[(rows, "local")], m[(rows, "hit")], m[(rows, "uncached")],
                       m[(rows, "first store")], m[(rows, "hit")] / max(m[(rows, "local")], 1e-3)))
        print("requests of one hit beyond ATTACH: %s" %
              ", ".join("%s %d" % (k, v) for k, v in sorted(hit.items()) if v))
        return 0
    finally:
        if server:
            server.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
