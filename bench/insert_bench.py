#!/usr/bin/env python3
"""Insert benchmark of the brevora extension against the fake Brevora server.

It starts the fake server with an empty table and compares, in one SQL host process, the same
generated rows written two ways:

  insert   INSERT INTO <attached catalog>.main.ins SELECT ...   (collect, internal Parquet COPY,
           presigned upload, commit)
  local    COPY (SELECT ...) TO '<work>/local.parquet' (FORMAT parquet)

Each statement is timed inside the host by the engine's transaction clock read just before and
just after it, in interleaved rounds after one first run each; the medians and their ratio are
printed. Beside them, each statement's peak memory: the peak resident size of a host process that
runs it once, after the same setup. Run it through `./dev bench-insert` (see bench/README.md).
"""
import argparse
import os
import shutil
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scan_bench import ALIAS, CATALOG, FakeServer, Host, HostError, quote  # noqa: E402


def fail(message):
    print("insert bench: " + message, file=sys.stderr)
    sys.exit(1)


def fixture():
    table = {"name": "ins", "rows": [],
             "columns": [{"name": "id", "type": "BIGINT"}, {"name": "v", "type": "DOUBLE"},
                         {"name": "s", "type": "VARCHAR"}]}
    return {"catalogs": [{"name": CATALOG, "storage": {"kind": "s3", "presigning": True},
                          "schemas": [{"name": "main", "tables": [table]}]}]}


def statements(rows, local_path):
    source = "SELECT i, i / 3, 'row ' || i FROM range(%d) r(i)" % rows
    return {
        "insert": "INSERT INTO %s.main.ins %s;" % (ALIAS, source),
        "local": "COPY (%s) TO %s (FORMAT parquet);" % (source, quote(local_path)),
        "setup": "SELECT 1;",
    }


def script(rows, local_path, order):
    lines = []
    for label in order:
        lines.append("SELECT 'mark', epoch_us(get_current_timestamp());")
        lines.append(statements(rows, local_path)[label])
        lines.append("SELECT 'mark', epoch_us(get_current_timestamp());")
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description="Insert benchmark of the brevora extension (see bench/README.md).")
    parser.add_argument("build", help="the build directory")
    parser.add_argument("--rows", type=int, default=1_000_000, help="rows per statement (1,000,000)")
    parser.add_argument("--rounds", type=int, default=3, help="counted rounds of each statement (3)")
    parser.add_argument("--threads", type=int, default=0, help="engine threads (default: the engine's own)")
    parser.add_argument("--smoke", action="store_true", help="tiny sizes, one round: checks that the bench runs")
    parser.add_argument("--keep", action="store_true", help="keep the work directory")
    args = parser.parse_args()
    if args.smoke:
        args.rows, args.rounds = 1000, 1
    build = os.path.abspath(args.build)
    work = tempfile.mkdtemp(prefix="brevora-insert-bench-")
    server = None
    try:
        server = FakeServer(build, work, fixture())
        host = Host(build, server, work, server.ca, args.threads)
        files_before = len(server.table("ins")[2]["data_files"])
        labels = ["insert", "local"]
        order = list(labels)
        for r in range(args.rounds):
            shift = r % len(labels)
            order += labels[shift:] + labels[:shift]
        try:
            output = host.run(host.preamble() + script(args.rows, os.path.join(work, "local.parquet"), order)).stdout
        except HostError as error:
            fail(str(error))
        marks = [int(line.split("|")[1]) for line in output.splitlines() if line.startswith("mark|")]
        if len(marks) != 2 * len(order):
            fail("unexpected host output:\n" + output)
        times = {label: [] for label in labels}
        for i, label in enumerate(order):
            times[label].append((marks[2 * i + 1] - marks[2 * i]) / 1000.0)
        # One process per statement, so that each peak is that statement's own; "setup" is what the
        # host, the extension and the attachment hold before any statement.
        peaks = {}
        for label in labels + ["setup"]:
            try:
                sql = host.preamble() + statements(args.rows, os.path.join(work, "peak.parquet"))[label] + "\n"
                peaks[label] = host.run(sql).peak_rss_mb
            except HostError as error:
                fail(str(error))
        _, _, table = server.table("ins")
        inserted = sum(1 for label in order if label == "insert") + 1  # and the one of its peak run
        if len(table["data_files"]) - files_before != inserted:
            fail("the table gained %d files from %d inserts" % (len(table["data_files"]) - files_before, inserted))
        print("insert bench: %d rows per statement, %d counted rounds after one first run each" %
              (args.rows, args.rounds))
        medians = {}
        for label in labels:
            first, counted = times[label][0], times[label][1:]
            medians[label] = statistics.median(counted)
            print("  %-7s first %9.1f ms   median %9.1f ms   min %9.1f   max %9.1f   peak RSS %7.1f MB" %
                  (label, first, medians[label], min(counted), max(counted), peaks[label]))
        print("  ratio insert / local COPY: %.2f; peak RSS of the host after ATTACH alone: %.1f MB" %
              (medians["insert"] / medians["local"], peaks["setup"]))
    finally:
        if server:
            server.stop()
        if args.keep:
            print("work directory kept: " + work)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
