#!/usr/bin/env python3
"""scripts/bench-against's run of one benchmark program, on stand-in programs: a report's
measures are kept; a benchmark that stopped on an error, a crash, a run without a report, a
failing exit and a run past the time limit (whose whole process group is stopped, SIGTERM
ignored or not) are each an error line, which fails the run."""
import importlib.machinery
import importlib.util
import os
import select
import signal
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
  "real_time": 2.0, "cpu_time": 1.0, "time_unit": "ms", "ours_per_sdl": 1.25}%s]}"""
STOPPED = """, {"name": "BM_Sprites", "run_name": "BM_Sprites", "error_occurred": true,
  "error_message": "sdl: the frame as shown: 307200 of 307200 pixels differ"}"""


class RunOneProgram(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def stand_in(self, report, then="", status=0):
        """A benchmark program that writes the report (None: none) and then runs the lines."""
        path = os.path.join(self.folder.name, "bench_stand_in")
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
                    self.assertEqual(found["bench_stand_in BM_Frame real_time (ms)"], 2.0)
                    self.assertEqual(found["bench_stand_in BM_Frame ours_per_sdl"], 1.25)
                else:
                    self.assertEqual(len(errors), 1, errors)
                    self.assertIn(error, errors[0])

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

if __name__ == "__main__":
    unittest.main()
