#!/usr/bin/env python3
"""Result-cache benchmark of the brevora extension against the fake Brevora server.

One aggregate over a server table (by default 1,000,000 rows in 10 Parquet files), run uncached
through the attached catalog and answered from the local result cache by brevora_cached. Both
legs run in one SQL host process, interleaved over several rounds after one first run each (the
first brevora_cached run stores the result); each is timed inside the process by the engine's
transaction clock. A cached hit still pays the account's identity request and one snapshot
request per table it read; the request counts of one hit come from the server's journal.

Run it through `./dev bench-cache` (see bench/README.md).
"""
import argparse
import collections
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scan_bench import ALIAS, FakeServer, Host, classify, fixture, measure, summary  # noqa: E402

CACHE_KEY = "bench-cache-key-0123456789abcdef0123"
TABLE = "big_10"
AGGREGATE = "SELECT v, sum(id) AS s, count(*) AS n FROM %s.main.%s GROUP BY v" % (ALIAS, TABLE)


def kind(entry):
    return "identity" if entry["path"] == "/auth/me/identity" else classify(entry)


def cached(statement):
    return "brevora_cached('%s')" % statement.replace("'", "''")


class CacheHost(Host):
    def __init__(self, build, server, work):
        super().__init__(build, server, work, server.ca, 0)
        self.cache_dir = os.path.join(work, "result-cache")

    def preamble(self, attach=True):
        sql = super().preamble(attach).replace("(TYPE brevora,", "(TYPE brevora, CACHE_KEY '%s'," % CACHE_KEY)
        return sql + "SET brevora_cache_dir = '%s';\n" % self.cache_dir


def main():
    parser = argparse.ArgumentParser(description="Result-cache benchmark of the brevora extension.")
    parser.add_argument("build", help="the build directory")
    parser.add_argument("--rows", type=int, default=1_000_000, help="rows of the table (1,000,000)")
    parser.add_argument("--rounds", type=int, default=7, help="counted rounds of each leg (7)")
    parser.add_argument("--smoke", action="store_true", help="tiny sizes, one round: checks that the bench runs")
    args = parser.parse_args()
    if args.smoke:
        args.rows, args.rounds = 20_000, 1
    build = os.path.abspath(args.build)
    work = tempfile.mkdtemp(prefix="brevora-cache-bench-")
    server = None
    try:
        server = FakeServer(build, work, fixture(args.rows, [10], [], 0))
        server.request("POST", "/_control/settings", {"url_lifetime_seconds": 3600})
        host = CacheHost(build, server, work)
        queries = {
            "uncached": "SELECT sum(s) + sum(n) FROM (%s)" % AGGREGATE,
            "cached hit": "SELECT sum(s) + sum(n) FROM %s" % cached(AGGREGATE),
        }
        labels = list(queries)
        firsts, counted, answers = measure(host, queries, labels, args.rounds, file_cache=False)
        if len(answers["uncached"] | answers["cached hit"]) != 1:
            print("cache bench: the legs disagree: %s" % answers, file=sys.stderr)
            return 1

        server.clear_journal()
        host.run(host.preamble() + "SELECT 1;\n")
        base = collections.Counter(kind(e) for e in server.journal())
        server.clear_journal()
        host.run(host.preamble() + "SELECT count(*) FROM %s;\n" % cached(AGGREGATE))
        hit = collections.Counter(kind(e) for e in server.journal())
        hit.subtract(base)

        print("Result-cache benchmark: %s rows in 10 files, %d groups; %d counted rounds, engine file cache off" %
              (format(args.rows, ","), 1000, args.rounds))
        print("%-12s %10s %10s %10s %12s" % ("leg", "median ms", "min ms", "max ms", "first run ms"))
        for label in labels:
            median, low, high = summary(counted[label])
            print("%-12s %10.1f %10.1f %10.1f %12.1f" % (label, median, low, high, firsts[label]))
        ratio = summary(counted["uncached"])[0] / max(summary(counted["cached hit"])[0], 1e-9)
        print("uncached / cached hit: %.1f" % ratio)
        print("requests of one hit beyond ATTACH: %s" %
              ", ".join("%s %d" % (k, v) for k, v in sorted(hit.items()) if v))
        return 0
    finally:
        if server:
            server.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
