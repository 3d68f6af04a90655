#!/usr/bin/env python3
"""Runs Quorvel's benchmarks side by side with a bare Qt program and prints one
table: start-up to the safety notice and resident memory against the baseline,
the CPU cost of a tick and of a discovery pass, idle CPU use and the timing of a
treatment on the real clock.  Called by scripts/bench, which builds what it runs.

    run_bench.py BUILD_DIR [--quick] [--startup-only] [--out FILE]
"""

import argparse
import datetime
import glob
import os
import platform
import signal
import statistics
import subprocess
import sys
import tempfile
import time

NOTICE_TITLE = "Wichtiger Hinweis"
SIM_LAMP = "text:Pavo-Trine:SIM0001"
IDLE_WINDOW_S = 2.0


def log(text):
    print(text, file=sys.stderr, flush=True)


# ---------------------------------------------------------------------------
# X server and window manager


class Display:
    """A private Xvfb with openbox, as a desktop session would have."""

    def __enter__(self):
        fd_read, fd_write = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(fd_write), "-screen", "0", "1920x1200x24", "-nolisten", "tcp", "-noreset"],
            pass_fds=[fd_write], stderr=subprocess.DEVNULL)
        os.close(fd_write)
        with os.fdopen(fd_read) as pipe:
            number = pipe.readline().strip()
        os.environ["DISPLAY"] = ":" + number
        os.environ["QT_QPA_PLATFORM"] = "xcb"
        self.wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # openbox announces itself on the root window once it manages windows.
        for _ in range(100):
            probe = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True, text=True)
            if "window id" in probe.stdout:
                break
            time.sleep(0.1)
        time.sleep(0.5)
        return self

    def __exit__(self, *exc):
        for process in (self.wm, self.xvfb):
            process.terminate()
            process.wait()


# ---------------------------------------------------------------------------
# Per-process figures


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def cpu_ns(pid):
    """CPU time of the whole process so far, threads that have ended included:
    the process's CPU-time clock (what clock_getcpuclockid() gives)."""
    return int(time.clock_gettime(((~pid) << 3) | 2) * 1e9)


class Started:
    """A program started through the probe, up to its safety notice."""

    def __init__(self, probe, command, env=None, messages=None):
        self.probe = subprocess.Popen([probe, NOTICE_TITLE] + command, stdout=subprocess.PIPE, text=True,
                                      env=env, stderr=messages)
        line = self.probe.stdout.readline().split()
        if len(line) != 3:
            self.probe.wait()
            where = f" (messages in {messages.name})" if messages else ""
            raise RuntimeError(f"{command[0]}: no safety notice{where}")
        self.startup_ms = float(line[0])
        self.pid = int(line[1])
        self.cpu_ms = float(line[2])

    def stop(self):
        try:
            os.kill(self.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        self.probe.wait()


def notice_visible():
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{NOTICE_TITLE}$"],
                           capture_output=True)
    return found.returncode == 0


def confirm_notice():
    """Presses Enter on the notice (its default button is OK) and waits until it is gone."""
    for _ in range(50):
        subprocess.run(["xdotool", "key", "Return"], capture_output=True)
        for _ in range(10):
            if not notice_visible():
                return True
            time.sleep(0.05)
    return False


# ---------------------------------------------------------------------------
# Figures


class Figure:
    def __init__(self, name, unit, values, goal=None, check=None, decimals=None):
        self.name, self.unit, self.values, self.goal, self.check = name, unit, values, goal, check
        self.decimals = decimals

    def row(self):
        median = statistics.median(self.values)
        met = "" if self.check is None else ("yes" if self.check(median) else "**no**")
        f = (lambda v: f"{v:.{self.decimals}f}") if self.decimals is not None else fmt
        return (f"| {self.name} | {f(median)} | {f(min(self.values))} | {f(max(self.values))} "
                f"| {self.unit} | {self.goal or ''} | {met} |")


def fmt(value):
    if abs(value) >= 100:
        return f"{value:.0f}"
    if abs(value) >= 10:
        return f"{value:.1f}"
    if abs(value) >= 1:
        return f"{value:.2f}"
    return f"{value:.3f}"


def startup_and_memory(build, runs):
    """Program and baseline in alternation (who goes first alternates too)."""
    programs = {"quorvel": [f"{build}/quorvel"], "baseline": [f"{build}/bench/bench_baseline"]}
    env = dict(os.environ)
    env.pop("LD_LIBRARY_PATH", None)
    return alternating_startups(build, programs, env, runs, "start-up run")


def alternating_startups(build, programs, env, runs, label, messages=None):
    """Starts "quorvel" and "baseline" of @p programs (commands) in turn through
    the probe, who goes first alternating, and keeps each start-up, CPU time and
    resident memory one second after the notice."""
    results = {name: {"startup": [], "cpu": [], "rss": []} for name in programs}
    for run in range(runs):
        order = ["quorvel", "baseline"] if run % 2 == 0 else ["baseline", "quorvel"]
        for name in order:
            started = Started(f"{build}/bench/startup_probe", programs[name], env, messages)
            time.sleep(1.0)
            results[name]["rss"].append(rss_kib(started.pid) / 1024.0)
            results[name]["startup"].append(started.startup_ms)
            results[name]["cpu"].append(started.cpu_ms)
            started.stop()
        log(f"  {label} {run + 1}/{runs}: quorvel {results['quorvel']['startup'][-1]:.0f} ms, "
            f"baseline {results['baseline']['startup'][-1]:.0f} ms")
    return results


class Wine:
    """The Windows build's wine prefix with its server kept running, so that each
    start measures the program rather than wine's own start."""

    def __init__(self, app_dir):
        self.runner = os.path.join(app_dir, "run-under-wine")
        self.env = dict(os.environ, WINEPREFIX=os.path.join(app_dir, "wine"), WINEARCH="win64",
                        WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        self.env.pop("LD_LIBRARY_PATH", None)

    def __enter__(self):
        subprocess.run([self.runner, "--prepare"], env=self.env, check=True)
        subprocess.run(["wineserver", "-p"], env=self.env, check=False)
        subprocess.run([self.runner, "wineboot"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        return self

    def __exit__(self, *exc):
        subprocess.run(["wineserver", "-k"], env=self.env, check=False)


def windows_startup(build, app_dir, runs):
    """The Windows build and its baseline under wine, in alternation, as
    startup_and_memory does on Linux."""
    with Wine(app_dir) as wine:
        programs = {"quorvel": [wine.runner, os.path.join(app_dir, "quorvel.exe")],
                    "baseline": [wine.runner, os.path.join(app_dir, "bench", "bench_baseline.exe")]}
        # Qt for Windows reports what wine does not implement (DPI awareness,
        # for one) on every start: kept out of the table's way, in a file.
        messages_path = os.path.join(os.environ.get("XDG_RUNTIME_DIR", tempfile.gettempdir()),
                                     "windows-programs.log")
        with open(messages_path, "w") as messages:
            # One start of each first: wine maps the Qt DLLs into its page cache.
            for command in programs.values():
                Started(f"{build}/bench/startup_probe", command, wine.env, messages).stop()
            return alternating_startups(build, programs, wine.env, runs, "start-up under wine", messages)


def windows_rows(side):
    q, b = side["quorvel"], side["baseline"]
    return [
        Figure("Windows build under wine: start-up to the notice, Quorvel ÷ baseline", "×",
               [x / y for x, y in zip(q["startup"], b["startup"])]),
        Figure("Windows build under wine: CPU time to the notice, Quorvel ÷ baseline", "×",
               [x / y for x, y in zip(q["cpu"], b["cpu"])]),
        Figure("Windows build under wine: resident memory 1 s after the notice, Quorvel − baseline", "MiB",
               [x - y for x, y in zip(q["rss"], b["rss"])]),
        Figure("Windows build under wine: start-up to the notice, Quorvel", "ms", q["startup"]),
        Figure("Windows build under wine: start-up to the notice, baseline", "ms", b["startup"]),
        Figure("Windows build under wine: CPU time to the notice, Quorvel", "ms", q["cpu"]),
        Figure("Windows build under wine: CPU time to the notice, baseline", "ms", b["cpu"]),
    ]


# Where the instruction count ends: the program's request to map a window.  The
# first is the main window's, the second the notice's.
NOTICE_SHOWN = "QXcbWindow::show()"


def callgrind_parts_to_notice(build, command, out_dir):
    """Runs the program under callgrind through the probe; returns callgrind's
    output files from exec up to the program's request to map the notice.
    Ending the count there, rather than when the probe sees the notice, keeps
    out what the program happens to do while the window manager and the probe
    react (repaints, mostly), which moved single counts by up to 20 million."""
    stem = os.path.join(out_dir, f"callgrind.{os.path.basename(command[0])}.{time.monotonic_ns()}")
    env = dict(os.environ)
    env.pop("LD_LIBRARY_PATH", None)
    started = Started(f"{build}/bench/startup_probe",
                      ["valgrind", "--tool=callgrind", "--quiet", f"--dump-before={NOTICE_SHOWN}",
                       f"--callgrind-out-file={stem}"] + command, env)
    started.stop()
    parts = sorted(glob.glob(stem + ".*"), key=lambda p: int(p.rsplit(".", 1)[1]))
    if len(parts) < 2:
        raise RuntimeError(f"{command[0]}: callgrind saw fewer than two windows mapped")
    return parts[:2]


def instructions_to_notice(build, command, out_dir):
    """Instructions the program executes up to its notice, counted by callgrind:
    a figure that other load on the machine does not change."""
    total = 0
    for part in callgrind_parts_to_notice(build, command, out_dir):
        with open(part) as profile:
            for line in profile:
                if line.startswith(("totals:", "summary:")):
                    total += int(line.split()[1])
                    break
            else:
                raise RuntimeError(f"no instruction count in {part}")
    return total / 1e6


def idle(build, seconds, with_lamp):
    env = dict(os.environ)
    env.pop("LD_LIBRARY_PATH", None)
    if with_lamp:
        env["LD_LIBRARY_PATH"] = f"{build}/sim-ftd2xx"
        env["QUORVEL_SIM_DEVICES"] = SIM_LAMP
    started = Started(f"{build}/bench/startup_probe", [f"{build}/quorvel"], env)
    try:
        if not confirm_notice():
            raise RuntimeError("the safety notice did not go away")
        # Let the first discovery pass and the repaint after the notice finish.
        time.sleep(2.0)
        # Read in windows of one polling interval as well as in all, so that
        # a single costly moment shows apart from the steady cost.
        windows = []
        begin_ns, begin = cpu_ns(started.pid), time.monotonic()
        last_ns, last = begin_ns, begin
        while last - begin < seconds - 1e-3:
            time.sleep(min(IDLE_WINDOW_S, seconds - (last - begin)))
            now_ns, now = cpu_ns(started.pid), time.monotonic()
            windows.append((now_ns - last_ns) / 1e9 / (now - last) * 100.0)
            last_ns, last = now_ns, now
        total = (last_ns - begin_ns) / 1e9 / (last - begin) * 100.0
    finally:
        started.stop()
    return total, windows


def parse_lines(output):
    figures = {}
    for line in output.splitlines():
        parts = line.split("\t")
        if len(parts) >= 3:
            figures[parts[0]] = (parts[1], [float(v) for v in parts[2:]])
    return figures


def report(lines, out_path):
    """Prints the report and keeps it in out_path, when one is given."""
    text = "\n".join(lines) + "\n"
    print(text)
    if out_path:
        with open(out_path, "w") as out:
            out.write(text)


def machine_description():
    model = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    qt = subprocess.run(["dpkg-query", "-W", "-f=${Version}", "qt6-base-dev"], capture_output=True, text=True)
    return (f"{platform.node()}: {os.cpu_count()} × {model}, {platform.system()} {platform.release()}, "
            f"Qt {qt.stdout.strip() or '?'}; Xvfb 1920×1200×24 with openbox")


def lamp_idle_and_treatment_rows(lamp, idle_none, idle_lamp, treatment, idle_s, treatment_min):
    names = {"simulated": "simulated bus", "kernel": "kernel driver over a pseudo-terminal"}
    rows = []
    for bus, goal in (("simulated", 100.0), ("kernel", 500.0)):
        for kind in ("binary", "text"):
            unit, values = lamp[f"tick.{bus}.{kind}"]
            rows.append(Figure(f"Tick, {kind} lamp, {names[bus]} (CPU)", "µs", values, f"< {goal:.0f} µs",
                               lambda m, g=goal: m < g))
    for bus in ("simulated", "kernel"):
        base = None
        for count in (1, 8, 64, 127):
            unit, values = lamp[f"pass.{bus}.{count}"]
            per_device = [v / count for v in values]
            if base is None:
                base = statistics.median(per_device)
            rows.append(Figure(f"Discovery pass, {count} device(s), {names[bus]} (CPU, per device)", "µs",
                               per_device, f"× {statistics.median(per_device) / base:.2f} of 1 device"))
    for label, (total, windows) in (("no device", idle_none), ("simulated lamp (2 s polling)", idle_lamp)):
        rows.append(Figure(f"Idle CPU over {idle_s} s, {label}", "% of a core", [total], "< 0.05",
                           lambda m: m < 0.05, decimals=3))
        rows.append(Figure(f"Idle CPU in {IDLE_WINDOW_S:.0f} s windows, {label}", "% of a core", windows,
                           decimals=3))
    t = {k.split(".", 1)[1]: v[1][0] for k, v in treatment.items()}
    rows.append(Figure(f"Treatment of {treatment_min} min: length − nominal", "%", [t["deviation"]], "within ±0.1",
                       lambda m: abs(m) <= 0.1, decimals=4))
    rows.append(Figure(f"Treatment of {treatment_min} min: sends per second", "1/s", [t["sends_per_second"]],
                       "1", lambda m: abs(m - 1.0) <= 0.01))
    rows.append(Figure(f"Treatment of {treatment_min} min: longest gap between sends", "ms", [t["longest_gap"]]))
    rows.append(Figure(f"Treatment of {treatment_min} min: latest tick against start + n s", "ms", [t["latest_tick"]]))
    rows.append(Figure(f"Treatment of {treatment_min} min: length", "s", [t["length"]], decimals=3))
    return rows


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--startup-only", action="store_true",
                        help="only start-up, memory and instructions to the notice (the figures whose goal asks "
                             "for repeated runs)")
    parser.add_argument("--windows", metavar="APP_DIR",
                        help="only the start-up of the Windows build in APP_DIR (build-windows/app) and of its "
                             "baseline under wine, a figure of record")
    parser.add_argument("--out")
    args = parser.parse_args()
    runtime_dir = tempfile.mkdtemp(prefix="quorvel-bench-")
    os.environ["XDG_RUNTIME_DIR"] = runtime_dir
    build = os.path.abspath(args.build)
    runs = 5 if args.quick else 20
    idle_s = 10 if args.quick else 60
    treatment_min = 1 if args.quick else 10
    callgrind_runs = 1 if args.quick else 3

    load_before = os.getloadavg()
    started_at = datetime.datetime.now(datetime.timezone.utc)

    if args.windows:
        with Display():
            log(f"Start-up of the Windows build under wine, {runs} runs each ...")
            side = windows_startup(build, os.path.abspath(args.windows), runs)
        load_after = os.getloadavg()
        finished_at = datetime.datetime.now(datetime.timezone.utc)
        wine_version = subprocess.run(["wine", "--version"], capture_output=True, text=True).stdout.strip()
        lines = [
            f"Run: {started_at:%Y-%m-%d %H:%M} to {finished_at:%H:%M} UTC, Windows build under {wine_version}, "
            f"{runs} start-up runs each",
            f"Machine: {machine_description()}",
            f"Load average (1 min) at start {load_before[0]:.2f}, at end {load_after[0]:.2f}",
            "",
            "| figure | median | min | max | unit | goal | met |",
            "|---|---|---|---|---|---|---|",
        ] + [row.row() for row in windows_rows(side)]
        report(lines, args.out)
        return

    if not args.startup_only:
        log("Tick and discovery pass ...")
        lamp = parse_lines(subprocess.run([f"{build}/bench/bench_lamp"] + (["--quick"] if args.quick else []),
                                          capture_output=True, text=True, check=True).stdout)
    with Display():
        log(f"Start-up and memory, {runs} runs each ...")
        side = startup_and_memory(build, runs)
        log(f"Instructions to the notice under callgrind, {callgrind_runs} run(s) each ...")
        counts = {"quorvel": [], "baseline": []}
        for _ in range(callgrind_runs):
            counts["quorvel"].append(instructions_to_notice(build, [f"{build}/quorvel"], runtime_dir))
            counts["baseline"].append(instructions_to_notice(build, [f"{build}/bench/bench_baseline"], runtime_dir))
        if not args.startup_only:
            log(f"Idle, {idle_s} s without a device ...")
            idle_none = idle(build, idle_s, with_lamp=False)
            log(f"Idle, {idle_s} s with a simulated lamp ...")
            idle_lamp = idle(build, idle_s, with_lamp=True)
    if not args.startup_only:
        log(f"Treatment of {treatment_min} min on the real clock ...")
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        treatment = parse_lines(subprocess.run([f"{build}/bench/bench_treatment", "--minutes",
                                                str(treatment_min)],
                                               capture_output=True, text=True, check=True, env=env).stdout)
    load_after = os.getloadavg()

    q, b = side["quorvel"], side["baseline"]
    ratios = [x / y for x, y in zip(q["startup"], b["startup"])]
    cpu_ratios = [x / y for x, y in zip(q["cpu"], b["cpu"])]
    extra = [x - y for x, y in zip(q["rss"], b["rss"])]
    rows = [
        Figure("Start-up to the notice, Quorvel ÷ baseline", "×", ratios, "≤ 1.05", lambda m: m <= 1.05),
        Figure("Resident memory 1 s after the notice, Quorvel − baseline", "MiB", extra, "≤ 1",
               lambda m: m <= 1.0),
        Figure("CPU time to the notice, Quorvel ÷ baseline", "×", cpu_ratios),
        Figure("Instructions to the notice (callgrind), Quorvel ÷ baseline", "×",
               [x / y for x, y in zip(counts["quorvel"], counts["baseline"])], "≤ 1.03", lambda m: m <= 1.03),
        Figure("Start-up to the notice, Quorvel", "ms", q["startup"]),
        Figure("Start-up to the notice, baseline", "ms", b["startup"]),
        Figure("CPU time to the notice, Quorvel", "ms", q["cpu"]),
        Figure("CPU time to the notice, baseline", "ms", b["cpu"]),
        Figure("Instructions to the notice, Quorvel", "million", counts["quorvel"]),
        Figure("Instructions to the notice, baseline", "million", counts["baseline"]),
        Figure("Resident memory, Quorvel", "MiB", q["rss"]),
        Figure("Resident memory, baseline", "MiB", b["rss"]),
    ]
    names = {"simulated": "simulated bus", "kernel": "kernel driver over a pseudo-terminal"}
    if not args.startup_only:
        rows += lamp_idle_and_treatment_rows(lamp, idle_none, idle_lamp, treatment, idle_s, treatment_min)

    finished_at = datetime.datetime.now(datetime.timezone.utc)
    lines = [
        f"Run: {started_at:%Y-%m-%d %H:%M} to {finished_at:%H:%M} UTC, {'quick' if args.quick else 'full'} mode{', start-up only' if args.startup_only else ''}, "
        f"{runs} start-up runs each",
        f"Machine: {machine_description()}",
        f"Load average (1 min) at start {load_before[0]:.2f}, at end {load_after[0]:.2f}",
        "",
        "| figure | median | min | max | unit | goal | met |",
        "|---|---|---|---|---|---|---|",
    ] + [row.row() for row in rows]
    report(lines, args.out)


if __name__ == "__main__":
    main()
