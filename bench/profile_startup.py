#!/usr/bin/env python3
"""Where Quorvel's start-up goes, against the bare Qt baseline: instructions
from exec to the safety notice by part of the work and by library (callgrind),
and the resident pages one second after the notice by mapping.  Called by
scripts/profile-startup, which builds what it runs; writes one Markdown page.

    profile_startup.py BUILD_DIR [--runs N] [--out FILE]

The instruction count ends where the program asks the X server to map the
notice (the second QXcbWindow::show(): the first is the main window's), so it
does not depend on how fast the window manager and the probe react, unlike the
benchmark's count, which ends when the probe sees the notice.
"""

import argparse
import collections
import datetime
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_bench  # noqa: E402  (the same display, probe and figures)

# Parts of the work, each the inclusive count of the functions named (callgrind
# names, matched from the start).  Parts may overlap where one contains another;
# the table says so.
PARTS = [
    ("Before `main`: loading and relocating the libraries, static initialisers", ["@before-main"]),
    ("  of which relocations (`_dl_relocate_object`)", ["_dl_relocate_object"]),
    ("  of which static initialisers of all libraries (`_dl_init`)", ["_dl_init"]),
    ("Libraries loaded later (`dlopen`: platform plugin, image plugins, device library)", ["dl_open_worker"]),
    ("Screen check (`StartScreenCheck`)", ["StartScreenCheck::StartScreenCheck", "StartScreenCheck::Passed"]),
    ("Application object (`QApplication`: xcb platform, X connection)", ["QApplication::QApplication"]),
    ("Font database: reading the system's fonts (`populateFontDatabase`)", ["QFontconfigDatabase::populateFontDatabase"]),
    ("Font fallback lists (`fallbacksForFamily`, one fontconfig sort each)", ["QFontconfigDatabase::fallbacksForFamily"]),
    ("Built-in font registered (`addApplicationFont`)", ["QFontDatabase::addApplicationFont"]),
    ("Program icon (`ProgramIcon`)", ["ProgramIcon()"]),
    ("Device library chosen (`SelectDeviceLibraryAtStart`)", ["SelectDeviceLibraryAtStart()"]),
    ("Main window built (`TForm1::TForm1`)", ["TForm1::TForm1()"]),
    ("  of which the captions' ink widths (`tightBoundingRect`)", ["QFontMetrics::tightBoundingRect"]),
    ("Catalogue read into the lists (`FormCreate`)", ["TForm1::FormCreate"]),
    ("Picture: loaded and decoded (Quorvel: `BackgroundPicture`; baseline: `QPixmap` from the JPEG)",
     ["BackgroundPicture()", "QPixmap::QPixmap(QString"]),
    ("Picture: drawn (`QPainter::drawImage`, `drawPixmap`)", ["QPainter::drawImage", "QPainter::drawPixmap"]),
    ("Threads started for Qt's thread pool (`QThreadPoolPrivate::startThread`)", ["QThreadPoolPrivate::startThread"]),
    ("Lists painted (`QListView::paintEvent`)", ["QListView::paintEvent"]),
    ("Labels painted (`QLabel::paintEvent`)", ["QLabel::paintEvent"]),
    ("Drop-down painted (`QComboBox::paintEvent`)", ["QComboBox::paintEvent"]),
    ("All painting and flushing (`QWidgetRepaintManager::paintAndFlush`)", ["QWidgetRepaintManager::paintAndFlush"]),
    ("Text shaping (`QTextEngine::shapeText`)", ["QTextEngine::shapeText"]),
    ("Glyphs loaded (`QFontEngineFT::loadGlyph`)", ["QFontEngineFT::loadGlyph("]),
    ("Notice built (`QMessageBox::QMessageBox`)", ["QMessageBox::QMessageBox"]),
    ("  of which the buttons' theme icons (`QIcon::fromTheme`)", ["QIcon::fromTheme"]),
]


def log(text):
    print(text, file=sys.stderr, flush=True)


class Profile:
    """Self and inclusive instruction counts per function and self counts per
    object, summed over callgrind output files."""

    def __init__(self, paths):
        self.self_fn = collections.Counter()
        self.self_ob = collections.Counter()
        self.incl = collections.Counter()
        self.total = 0
        for path in paths:
            self._read(path)

    def _read(self, path):
        names = {"ob": {}, "fl": {}, "fn": {}}
        ob = fn = cfn = None
        cob = None
        pending_call = False

        def name(kind, value):
            key = "fn" if kind in ("fn", "cfn") else ("ob" if kind in ("ob", "cob") else "fl")
            match = re.match(r"\((\d+)\)(?: (.*))?", value)
            if not match:
                return value
            if match.group(2) is not None:
                names[key][match.group(1)] = match.group(2)
            return names[key].get(match.group(1), value)

        with open(path, errors="replace") as profile:
            for line in profile:
                line = line.rstrip("\n")
                if not line:
                    continue
                head = line[0]
                if head.isdigit() or head in "+-*":
                    parts = line.split()
                    cost = int(parts[1]) if len(parts) > 1 else 0
                    if pending_call:
                        if cfn != fn:
                            self.incl[cfn] += cost
                        pending_call = False
                    else:
                        self.self_fn[fn] += cost
                        self.self_ob[ob] += cost
                        self.total += cost
                    continue
                key, _, value = line.partition("=")
                if key == "ob":
                    ob = name("ob", value)
                elif key == "fn":
                    fn = name("fn", value)
                    cob = None
                elif key == "cob":
                    cob = name("ob", value)
                elif key == "cfn" or key == "cfi" or key == "cfl":
                    if key == "cfn":
                        cfn = name("fn", value)
                elif key == "calls":
                    pending_call = True
                elif key in ("fl", "fi", "fe"):
                    name("fl", value)
        del cob

    def inclusive(self, prefixes):
        if prefixes == ["@before-main"]:
            return self.total - self.incl.get("main", 0)
        total = 0
        for prefix in prefixes:
            for fn, count in self.incl.items():
                if fn and fn.startswith(prefix) and "'" not in fn:
                    total += count
        return total

    def by_object(self):
        merged = collections.Counter()
        for ob, count in self.self_ob.items():
            merged[os.path.basename(ob or "?")] += count
        return merged


def callgrind_to_notice(build, command, out_dir):
    """Runs the program under callgrind through the probe and returns the
    output files up to the notice's map request."""
    return run_bench.callgrind_parts_to_notice(build, command, out_dir)


def perf_to_notice(build, command, out_dir):
    """CPU time, page faults and context switches of the program (all its
    threads) from exec until it is ended as soon as the notice is viewable,
    counted by `perf stat` (software events: a virtual machine often has no
    hardware counters)."""
    out = os.path.join(out_dir, f"perf.{os.path.basename(command[0])}.{time.monotonic_ns()}.csv")
    env = dict(os.environ)
    env.pop("LD_LIBRARY_PATH", None)
    started = run_bench.Started(
        f"{build}/bench/startup_probe",
        ["perf", "stat", "-e", "task-clock,page-faults,context-switches", "-x,", "-o", out, "--"] + command, env)
    # The probe reports perf's process; the program is its child.
    with open(f"/proc/{started.pid}/task/{started.pid}/children") as children:
        program = int(children.read().split()[0])
    os.kill(program, signal.SIGTERM)
    started.probe.wait()
    figures = {}
    with open(out) as stat:
        for line in stat:
            fields = line.strip().split(",")
            if len(fields) > 2 and fields[0] and not line.startswith("#"):
                figures[fields[2]] = float(fields[0])
    return figures


def smaps(pid):
    """Resident KiB per mapping, grouped: the program, each library, heap, other anonymous memory."""
    groups = collections.Counter()
    current = None
    with open(f"/proc/{pid}/smaps") as maps:
        for line in maps:
            fields = line.split()
            if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
                path = fields[5] if len(fields) > 5 else ""
                if path == "[heap]":
                    current = "[heap]"
                elif path.startswith("/"):
                    current = os.path.basename(path)
                elif path:
                    current = path
                else:
                    current = "[anonymous]"
            elif fields[0] == "Rss:":
                groups[current] += int(fields[1])
    return groups


def memory(build, runs):
    programs = {"quorvel": [f"{build}/quorvel"], "baseline": [f"{build}/bench/bench_baseline"]}
    env = dict(os.environ)
    env.pop("LD_LIBRARY_PATH", None)
    result = {name: [] for name in programs}
    for _ in range(runs):
        for name, command in programs.items():
            started = run_bench.Started(f"{build}/bench/startup_probe", command, env)
            time.sleep(1.0)
            result[name].append(smaps(started.pid))
            started.stop()
    merged = {}
    for name, samples in result.items():
        keys = set().union(*samples)
        merged[name] = {k: statistics.median(s.get(k, 0) for s in samples) for k in keys}
    return merged


def million(value):
    return f"{value / 1e6:.2f}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--out")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    work = tempfile.mkdtemp(prefix="quorvel-profile-")
    os.environ["XDG_RUNTIME_DIR"] = work
    started_at = datetime.datetime.now(datetime.timezone.utc)
    profiles = {"quorvel": [], "baseline": []}
    with run_bench.Display():
        for run in range(args.runs):
            log(f"callgrind run {run + 1}/{args.runs} ...")
            profiles["quorvel"].append(Profile(callgrind_to_notice(build, [f"{build}/quorvel"], work)))
            profiles["baseline"].append(Profile(callgrind_to_notice(build, [f"{build}/bench/bench_baseline"], work)))
        log("resident memory ...")
        mem = memory(build, args.runs)
        perf = {"quorvel": [], "baseline": []}
        perf_note = ""
        if shutil.which("perf"):
            log("perf stat ...")
            try:
                for _ in range(max(args.runs, 5)):
                    perf["quorvel"].append(perf_to_notice(build, [f"{build}/quorvel"], work))
                    perf["baseline"].append(perf_to_notice(build, [f"{build}/bench/bench_baseline"], work))
            except (OSError, RuntimeError, ValueError, IndexError) as error:
                perf = {"quorvel": [], "baseline": []}
                perf_note = f"`perf stat` did not run here ({error}); as a user, kernel.perf_event_paranoid may forbid it."
        else:
            perf_note = "`perf` is not installed (Debian package linux-perf): no page faults and context switches."

    def median_of(name, getter):
        return statistics.median(getter(p) for p in profiles[name])

    q_total = median_of("quorvel", lambda p: p.total)
    b_total = median_of("baseline", lambda p: p.total)
    lines = [
        f"Profiled: {started_at:%Y-%m-%d %H:%M} UTC, {args.runs} run(s) each, medians",
        f"Machine: {run_bench.machine_description()}",
        f"Load average (1 min) {os.getloadavg()[0]:.2f}",
        "",
        "Instructions from `exec` to the notice's map request (callgrind):",
        "",
        "| | Quorvel | baseline | Quorvel − baseline |",
        "|---|---|---|---|",
        f"| **total** (million) | {million(q_total)} | {million(b_total)} | {million(q_total - b_total)} |",
        f"| ratio | {q_total / b_total:.3f} | | |",
        "",
        "By part of the work (inclusive, million; parts overlap where marked \"of which\", and painting and "
        "text rows cut across the others):",
        "",
        "| part | Quorvel | baseline | Quorvel − baseline |",
        "|---|---|---|---|",
    ]
    for label, prefixes in PARTS:
        q = median_of("quorvel", lambda p: p.inclusive(prefixes))
        b = median_of("baseline", lambda p: p.inclusive(prefixes))
        lines.append(f"| {label} | {million(q)} | {million(b)} | {million(q - b)} |")
    lines += ["", "By library (self counts, million):", "", "| library | Quorvel | baseline | Quorvel − baseline |",
              "|---|---|---|---|"]
    objects = set()
    for name in profiles:
        for p in profiles[name]:
            objects |= set(p.by_object())
    rows = []
    for ob in objects:
        q = median_of("quorvel", lambda p: p.by_object().get(ob, 0))
        b = median_of("baseline", lambda p: p.by_object().get(ob, 0))
        if max(q, b) >= 50_000:
            rows.append((q - b, ob, q, b))
    for diff, ob, q, b in sorted(rows, key=lambda r: -abs(r[0])):
        lines.append(f"| {ob} | {million(q)} | {million(b)} | {million(diff)} |")
    lines += ["", "Resident memory one second after the notice, by mapping (KiB, medians):", "",
              "| mapping | Quorvel | baseline | Quorvel − baseline |", "|---|---|---|---|"]
    q_mem, b_mem = mem["quorvel"], mem["baseline"]
    total_q, total_b = sum(q_mem.values()), sum(b_mem.values())
    lines.append(f"| **total** | {total_q:.0f} | {total_b:.0f} | {total_q - total_b:.0f} |")
    rows = []
    for key in set(q_mem) | set(b_mem):
        q, b = q_mem.get(key, 0), b_mem.get(key, 0)
        if abs(q - b) >= 16:
            rows.append((q - b, key, q, b))
    for diff, key, q, b in sorted(rows, key=lambda r: -abs(r[0])):
        lines.append(f"| {key} | {q:.0f} | {b:.0f} | {diff:+.0f} |")
    if perf["quorvel"]:
        lines += ["", "From `exec` until the program is ended as soon as the notice is viewable (`perf stat`, "
                  "software events, medians; CPU time measured under whatever load the machine has):", "",
                  "| event | Quorvel | baseline | Quorvel ÷ baseline |", "|---|---|---|---|"]
        for event, unit in (("task-clock", "ms CPU"), ("page-faults", "page faults"),
                            ("context-switches", "context switches")):
            q = statistics.median(f.get(event, 0) for f in perf["quorvel"])
            b = statistics.median(f.get(event, 0) for f in perf["baseline"])
            lines.append(f"| {unit} | {q:.1f} | {b:.1f} | {q / b if b else 0:.3f} |")
    elif perf_note:
        lines += ["", perf_note]
    size = os.path.getsize(f"{build}/quorvel")
    lines += ["", f"Size of the program file: {size / 1024:.0f} KiB "
              f"(baseline {os.path.getsize(f'{build}/bench/bench_baseline') / 1024:.0f} KiB)."]
    run_bench.report(lines, args.out)


if __name__ == "__main__":
    main()
