#!/usr/bin/env python3
"""scripts/bench-against on stand-in programs: a report's measures are kept, every counter
among them; a benchmark that stopped on an error, a crash, a run without a report, a failing
exit and a run past the time limit (whose whole process group is stopped, SIGTERM ignored or
not) are each an error line, which fails the run; so is a benchmark that gives rows on one
side only, unless it is named as added or removed; and the table's ratios and marks, a count
of failures that leaves 0 and a count of the work done that differs among them."""
import contextlib
import importlib.machinery
import importlib.util
import io
import json
import os
import select
import signal
import statistics
import sys
import tempfile
import textwrap
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
loader = importlib.machinery.SourceFileLoader("bench_against", os.path.join(TOP, "scripts", "bench-against"))
spec = importlib.util.spec_from_loader("bench_against", loader)
bench_against = importlib.util.module_from_spec(spec)
loader.exec_module(bench_against)

# What a stand-in writes as its report, and what it does after (Python, with out the report's path).
REPORT = """{"benchmarks": [{"name": "BM_Frame", "run_name": "BM_Frame", "run_type": "iteration",
  "real_time": 2.0, "cpu_time": 1.0, "time_unit": "ms", "ours_per_sdl": 1.25, "records_per_call": 102.4,
  "peers": 50, "bytes_per_second": 1e9, "pumps_over_50ms": 0}%s]}"""
STOPPED = """, {"name": "BM_Sprites", "run_name": "BM_Sprites", "error_occurred": true,
  "error_message": "sdl: the frame as shown: 307200 of 307200 pixels differ"}"""


class StandIns(unittest.TestCase):
    """Stand-in benchmark programs in a scratch folder."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def stand_in(self, report, then="", status=0, side=""):
        """A benchmark program that writes the report (None: none) and then runs the lines; in
        a folder of the side's own when one is named."""
        os.makedirs(os.path.join(self.folder.name, side), exist_ok=True)
        path = os.path.join(self.folder.name, side, "bench_stand_in")
        with open(path, "w") as program:
            program.write(textwrap.dedent(f"""\
                #!{sys.executable}
                import os, signal, subprocess, sys, time
                out = [a.split("=", 1)[1] for a in sys.argv if a.startswith("--benchmark_out=")][0]
                report = {report!r}
                if report is not None:
                    open(out, "w").write(report)
                """) + textwrap.dedent(then) + f"sys.exit({status})\n")
        os.chmod(path, 0o755)
        return path


class RunOneProgram(StandIns):
    def measure(self, program, limit=60):
        errors = []
        found = bench_against.measures("bench_stand_in", program, [], errors, self.folder.name, limit)
        return found, errors

    def test_a_report_gives_its_measures_and_an_error_or_a_failed_run_fails(self):
        cases = [
            # (name, report, what the program does after it, exit status, error wanted)
            ("a clean run", REPORT % "", "", 0, None),
            ("a benchmark stopped on an error", REPORT % STOPPED, "", 1,
             "bench_stand_in BM_Sprites: sdl: the frame as shown"),
            ("a crash after the report", REPORT % "", "os.kill(os.getpid(), signal.SIGSEGV)\n", 0,
             "it crashed (SIGSEGV)"),
            ("a crash before it", None, "os.kill(os.getpid(), signal.SIGABRT)\n", 0,
             "gave no report; it crashed (SIGABRT)"),
            ("a half-written report", '{"benchmarks": [', "", 0, "gave no report; it exited with status 0"),
            ("a failing exit with a clean report", REPORT % "", "", 2, "it exited with status 2"),
        ]
        for name, report, then, status, error in cases:
            with self.subTest(name):
                found, errors = self.measure(self.stand_in(report, then, status))
                if error is None:
                    self.assertEqual(errors, [])
                    self.assertEqual(found, {"bench_stand_in BM_Frame": {
                        "real_time (ms)": 2.0, "cpu_time (ms)": 1.0, "ours_per_sdl": 1.25,
                        "records_per_call": 102.4, "peers": 50, "bytes_per_second": 1e9, "pumps_over_50ms": 0}})
                else:
                    self.assertEqual(len(errors), 1, errors)
                    self.assertIn(error, errors[0])
                    if report == REPORT % STOPPED:
                        # it is there, so the other side's rows of it are no benchmark of ours alone
                        self.assertEqual(found["bench_stand_in BM_Sprites"], {})

    def test_a_run_past_the_limit_is_stopped_with_its_children_and_fails(self):
        bench_against.GRACE = 1
        for name, ignores in (("ending on SIGTERM", False), ("ignoring SIGTERM", True)):
            with self.subTest(name):
                pids = os.path.join(self.folder.name, "pids")
                then = f"""\
                    if {ignores}:
                        signal.signal(signal.SIGTERM, signal.SIG_IGN)
                    child = subprocess.Popen([sys.executable, "-c",
                                              "import signal, time; signal.signal(signal.SIGTERM, signal.SIG_IGN); time.sleep(600)"])
                    open({pids!r}, "w").write(f"{{os.getpid()}} {{child.pid}}")
                    time.sleep(600)
                    """
                # long enough for a loaded machine to start the stand-in and its child
                found, errors = self.measure(self.stand_in(None, then), limit=15)
                self.assertEqual(found, {})
                self.assertEqual(errors, ["bench_stand_in: ran past the time limit of 15 s and was stopped"])
                # the program and the child it started end (a SIGKILL takes effect a moment later)
                with open(pids) as written:
                    started = [int(pid) for pid in written.read().split()]
                for pid in started:
                    try:
                        ended = os.pidfd_open(pid)
                    except ProcessLookupError:
                        continue
                    waiting = select.poll()
                    waiting.register(ended, select.POLLIN)
                    self.assertEqual(len(waiting.poll(120_000)), 1, f"process {pid} is still running")
                    os.close(ended)


# A report of the benchmarks given as (name, real time in ms).
def report_of(*benchmarks):
    return json.dumps({"benchmarks": [
        {"name": name, "run_name": name, "run_type": "iteration", "real_time": time, "cpu_time": time,
         "time_unit": "ms", "peers": 50} for name, time in benchmarks]})


class CompareTwoSides(StandIns):
    def compare(self, rev, ours, added=(), removed=()):
        """Runs a stand-in of each side writing its report for two rounds: the table's lines,
        and the exit status."""
        programs = {"REV": os.path.dirname(self.stand_in(rev, side="rev")),
                    "ours": os.path.dirname(self.stand_in(ours, side="ours"))}
        with contextlib.redirect_stderr(io.StringIO()):
            values, benchmarks, errors = bench_against.run_rounds(programs, {"bench_stand_in": []}, 2,
                                                                  self.folder.name, 60)
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed):
            status = bench_against.print_table(values, benchmarks, errors, added, removed)
        return printed.getvalue().splitlines(), status

    def test_a_benchmark_with_rows_on_one_side_only_fails_unless_named(self):
        both = report_of(("BM_Frame", 2.0), ("BM_Read/64", 1.0))
        cases = [
            # (name, REV's report, ours, added, removed, the error lines wanted)
            ("the same benchmarks", both, both, [], [], []),
            ("one gone from ours", both, report_of(("BM_Frame", 2.0)), [], [],
             ["bench_stand_in BM_Read/64: gives rows in REV and none in ours (not named with --removed)"]),
            ("one gone from ours on purpose", both, report_of(("BM_Frame", 2.0)), [], ["BM_Read"], []),
            ("one new in ours", report_of(("BM_Frame", 2.0)), both, [], [],
             ["bench_stand_in BM_Read/64: gives rows in ours and none in REV (not named with --added)"]),
            ("one new in ours on purpose", report_of(("BM_Frame", 2.0)), both, ["BM_Read/64"], [], []),
            ("named added, but REV has it too", both, both, ["BM_Read"], [],
             ["--added BM_Read: no benchmark of that name gives rows in ours only"]),
            ("named removed, but gone from neither", both, both, [], ["BM_Frame"],
             ["--removed BM_Frame: no benchmark of that name gives rows in REV only"]),
            # how a benchmark is timed is no part of its name
            ("the same benchmarks timed on other clocks", report_of(("BM_Frame/iterations:30/real_time", 2.0),
                                                                    ("BM_Read/64", 1.0)),
             report_of(("BM_Frame/iterations:30/process_time/real_time", 2.0),
                       ("BM_Read/64/process_time/manual_time", 1.0)), [], [], []),
        ]
        for name, rev, ours, added, removed, wanted in cases:
            with self.subTest(name):
                lines, status = self.compare(rev, ours, added, removed)
                self.assertEqual(self.listed(lines), wanted, lines)
                self.assertEqual(status, 1 if wanted else 0)
                # both sides' rows stay in the table, the counters too
                for benchmark in ("BM_Frame", "BM_Read/64"):
                    self.assertTrue(any(line.startswith(f"bench_stand_in {benchmark} peers ") for line in lines))

    def test_a_benchmark_stopped_on_one_side_is_listed_as_stopped_only(self):
        lines, status = self.compare(report_of(("BM_Frame", 2.0), ("BM_Sprites", 3.0)), REPORT % STOPPED)
        self.assertEqual(status, 1)
        self.assertEqual(self.listed(lines), [f"round {round}, ours: bench_stand_in BM_Sprites: sdl: the frame as shown:"
                                              f" 307200 of 307200 pixels differ" for round in (1, 2)])

    @staticmethod
    def listed(lines):
        """The lines listed after the table as failures."""
        starts = [i for i, line in enumerate(lines) if "failed or gave rows on one side only" in line]
        return [line.strip() for line in lines[starts[0] + 1:]] if starts else []

    def test_the_table_gives_each_measure_its_ratio_and_mark(self):
        cases = [
            # (measure, REV's and ours by round, what the line ends with)
            ("BM_A real_time (ms)", {0: 1.0, 1: 1.0}, {0: 1.2, 1: 1.3}, "1.25x [1.20, 1.30]  << worse"),
            ("BM_A real_time (ms)", {0: 1.0, 1: 1.0}, {0: 0.5, 1: 0.7}, "0.60x [0.50, 0.70]"),
            ("BM_A bytes_per_second", {0: 10.0}, {0: 5.0}, "0.50x [0.50, 0.50]  << worse"),
            ("BM_A bytes_per_second", {0: 10.0}, {0: 20.0}, "2.00x [2.00, 2.00]"),
            # a count of the work done differs at all, or from 0
            ("BM_A records_per_call", {0: 102.4}, {0: 1.6}, "0.02x [0.02, 0.02]  << differs"),
            ("BM_A peers", {0: 50}, {0: 50}, "1.00x [1.00, 1.00]"),
            ("BM_A peers", {0: 50, 1: 50}, {0: 49, 1: 48}, "0.97x [0.96, 0.98]  << differs"),
            ("BM_A peers", {0: 0}, {0: 50}, "no ratio: REV is not above 0  << differs"),
            # a count of failures that leaves 0 is worse whatever the ratio; at 0 in both it is not
            ("BM_A pumps_over_50ms", {0: 0, 1: 0}, {0: 3, 1: 5}, "no ratio: REV is not above 0  << worse"),
            ("BM_A pumps_over_50ms", {0: 0, 1: 0}, {0: 0, 1: 0}, "no ratio: REV is not above 0"),
            ("BM_A pumps_over_50ms", {0: 2, 1: 2}, {0: 3, 1: 3}, "1.50x [1.50, 1.50]  << worse"),
            ("BM_A connections_left", {0: 0}, {0: 12}, "no ratio: REV is not above 0  << worse"),
            # a measure that is no count has no ratio from 0, and no mark
            ("BM_A rss_growth_after_mb", {0: 0.0}, {0: 0.4}, "no ratio: REV is not above 0"),
            ("BM_A longest_pump_ms", {}, {0: 2.0}, "no ratio: only ours has it"),
            ("BM_A longest_pump_ms", {0: 1.0}, {1: 2.0}, "no ratio: no round gave both"),
        ]
        for measure, rev, ours, wanted in cases:
            with self.subTest(f"{measure} {rev} {ours}"):
                (shown_rev, shown_ours), ratio, mark = bench_against.table_row(measure, rev, ours)
                self.assertEqual(ratio + (f"  << {mark}" if mark else ""), wanted)
                self.assertEqual(shown_rev, "-" if not rev else f"{statistics.median(rev.values()):.4g}")
                self.assertEqual(shown_ours, f"{statistics.median(ours.values()):.4g}")


if __name__ == "__main__":
    unittest.main()
