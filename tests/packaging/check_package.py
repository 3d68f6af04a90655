#!/usr/bin/env python3
"""Checks the Debian packages that scripts/package built: their names and
version, that the program's package holds exactly the install tree (as
debhelper lays it out), its dependencies, the debug symbols, the copyright
and changelog files, the maintainer scripts, and lintian on the source and
binary packages.

    check_package.py CHANGES_FILE

The package's install tree is taken from the CMake build folder that
debhelper left beside the .changes file (<source>-<version>/obj-<triplet>).
Run on the system the package was built on: the udev rule's folder and the
font's version are this system's.
"""

import os
import re
import stat
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import install_tree  # noqa: E402


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, **kwargs)


def library_packages(program):
    """The Debian packages that hold the shared libraries @p program needs."""
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", run(["readelf", "-d", program]).stdout)
    cache = run(["ldconfig", "-p"]).stdout
    owners = set()
    for soname in needed:
        match = re.search(rf"^\s+{re.escape(soname)} \(libc6,x86-64\) => (\S+)$", cache, re.M) or \
            re.search(rf"^\s+{re.escape(soname)} \([^)]*\) => (\S+)$", cache, re.M)
        if not match:
            raise RuntimeError(f"{soname} is not in the loader's cache")
        path = os.path.realpath(match.group(1))
        owner = run(["dpkg", "-S", path])
        if owner.returncode != 0:
            # usrmerge: dpkg knows /lib/... where the loader reports /usr/lib/...
            owner = run(["dpkg", "-S", re.sub(r"^/usr", "", path)])
        owners.add(owner.stdout.split(":")[0])
    return owners


def build_id(program):
    match = re.search(r"Build ID: ([0-9a-f]+)", run(["readelf", "-n", program]).stdout)
    return match.group(1) if match else None


def installed_version(package):
    return run(["dpkg-query", "-W", "-f", "${Version}", package]).stdout.strip()


def upstream_version(version):
    """1:2.1.5-3 -> 2.1.5"""
    return re.sub(r"-[^-]*$", "", version.split(":", 1)[-1])


def check_maintainer_scripts(control_dir, scratch):
    failures = []
    fake_bin = os.path.join(scratch, "fake-bin")
    os.makedirs(fake_bin)
    log = os.path.join(scratch, "udevadm.log")
    with open(os.path.join(fake_bin, "udevadm"), "w") as fake:
        fake.write(f'#!/bin/sh\necho "$*" >> {log}\nexit 1\n')
    os.chmod(os.path.join(fake_bin, "udevadm"), 0o755)
    empty_bin = os.path.join(scratch, "empty-bin")
    os.makedirs(empty_bin)
    udev_running = os.path.isdir("/run/udev")
    # script, argument, whether it should reload the rules where udev runs
    cases = [
        ("postinst", "configure", True),
        ("postinst", "abort-upgrade", False),
        ("postrm", "remove", True),
        ("postrm", "purge", True),
        ("postrm", "upgrade", False),
    ]
    for script, argument, reloads in cases:
        path = os.path.join(control_dir, script)
        if not os.path.exists(path):
            failures.append(f"the package has no {script}")
            continue
        if not os.stat(path).st_mode & stat.S_IXUSR:
            failures.append(f"{script} is not executable")
        # Without udev (a chroot, a container) and with a udevadm that fails:
        # the script must succeed either way.
        for bin_dir in (empty_bin, fake_bin):
            if os.path.exists(log):
                os.remove(log)
            result = run(["/bin/sh", path, argument], env={"PATH": bin_dir})
            if result.returncode != 0:
                failures.append(f"{script} {argument} fails ({result.returncode}) with PATH={bin_dir}: {result.stderr}")
            calls = open(log).read().splitlines() if os.path.exists(log) else []
            if bin_dir == empty_bin or not udev_running or not reloads:
                if calls:
                    failures.append(f"{script} {argument} calls udevadm where it should not: {calls!r}")
                continue
            if "control --reload-rules" not in calls:
                failures.append(f"{script} {argument} does not reload the rules: {calls!r}")
            triggers = [call for call in calls if call.startswith("trigger")]
            if not triggers:
                failures.append(f"{script} {argument} does not re-trigger the lamp's devices: {calls!r}")
            # Only FTDI devices: every trigger names the vendor and the tty
            # and USB subsystems, and nothing else.
            for call in triggers:
                words = set(call.split())
                if words != {"trigger", "--action=change", "--subsystem-match=usb", "--subsystem-match=tty",
                             "--property-match=ID_VENDOR_ID=0403"}:
                    failures.append(f"{script} {argument} triggers more than the FTDI devices: {call!r}")
    return failures


def check_copyright(path):
    """The copyright file names the font built into the programs, in the
    version this system's fonts-liberation has, and its licence."""
    failures = []
    text = open(path, encoding="utf-8").read()
    version = upstream_version(installed_version("fonts-liberation"))
    licence = "GPL-2" if version.startswith("1.") else "OFL-1.1"
    for needed in ("LiberationSans-Regular.ttf", f"version {version}", f"License: {licence}"):
        if needed not in text:
            failures.append(f"the copyright file does not mention {needed!r} (fonts-liberation {version})")
    return failures


def main(argv):
    changes = argv[1]
    out_dir = os.path.dirname(os.path.abspath(changes))
    failures = []
    fail = failures.append
    fields = dict(re.findall(r"^(\w+): (.*)$", open(changes, encoding="utf-8").read(), re.M))
    version, architecture = fields["Version"], fields["Architecture"].split()
    triplet = run(["dpkg-architecture", "-qDEB_HOST_GNU_TYPE"]).stdout.strip()
    build_dir = os.path.join(out_dir, f"{fields['Source']}-{upstream_version(version)}", f"obj-{triplet}")
    print(f"{os.path.basename(changes)}: version {version}, architectures {' '.join(architecture)}")
    host_arch = run(["dpkg", "--print-architecture"]).stdout.strip()
    if not re.fullmatch(r"1\.21-\d+(~deb\d+u\d+)?", version):
        fail(f"the version is {version}")
    if set(architecture) != {"source", host_arch}:
        fail(f"the upload holds {architecture}, not the source and {host_arch}")
    package = os.path.join(out_dir, f"quorvel_{version}_{host_arch}.deb")
    dbgsym = os.path.join(out_dir, f"quorvel-dbgsym_{version}_{host_arch}.deb")
    for path in (package, dbgsym, os.path.join(out_dir, f"quorvel_{version}.dsc")):
        if not os.path.exists(path):
            fail(f"missing: {os.path.basename(path)}")
    if failures:
        for failure in failures:
            print(f"FAIL: {failure}")
        return 1

    udevdir = run(["pkg-config", "--variable=udevdir", "udev"]).stdout.strip()
    if not udevdir:
        fail("pkg-config names no udevdir (udev.pc missing)")

    with tempfile.TemporaryDirectory() as scratch:
        # Exactly the install tree, with what debhelper adds (copyright,
        # changelog, lintian's overrides) and compresses (manual pages),
        # owned by root.
        tree = os.path.join(scratch, "tree")
        install_tree.install(build_dir, tree)
        expected = set()
        for path in install_tree.files_under(tree):
            if re.fullmatch(r"usr/share/man/man\d/[^/]+\.\d", path):
                path += ".gz"
            expected.add(path)
        expected |= {"usr/share/doc/quorvel/copyright", "usr/share/doc/quorvel/changelog.Debian.gz",
                     "usr/share/lintian/overrides/quorvel"}
        rule = f"{udevdir.lstrip('/')}/rules.d/{install_tree.UDEV_RULE}"
        if rule not in expected:
            fail(f"the udev rule is not at {rule}, where this release's udev.pc says")
        packaged = set()
        for line in run(["dpkg-deb", "-c", package]).stdout.splitlines():
            mode, owner, *_, path = line.split(None, 5)
            if owner != "root/root":
                fail(f"{path} is owned by {owner}")
            if not mode.startswith("d"):
                packaged.add(os.path.normpath(path))
        for path in sorted(expected - packaged):
            fail(f"in the install tree but not in the package: {path}")
        for path in sorted(packaged - expected):
            fail(f"in the package but not in the install tree: {path}")

        # Depends: computed by dpkg-shlibdeps from the programs, so exactly the
        # packages of the libraries they load, each with a version from their
        # shlibs file; nothing written by hand (the font is built in).
        depends = run(["dpkg-deb", "-f", package, "Depends"]).stdout.strip()
        print(f"Depends: {depends}")
        extracted = os.path.join(scratch, "extracted")
        run(["dpkg-deb", "-x", package, extracted])
        programs = install_tree.programs(extracted)
        needed = set()
        for program in programs:
            needed |= library_packages(os.path.join(extracted, "usr/bin", program))
        entries = [entry.strip() for entry in depends.split(",") if entry.strip()]
        names = {entry.split(" ")[0] for entry in entries}
        if not entries:
            fail("the package has no Depends")
        if names != needed:
            fail(f"Depends names {sorted(names)}, the programs' libraries come from {sorted(needed)}")
        for entry in entries:
            if not re.fullmatch(r"[a-z0-9.+-]+ \(>= [^)]+\)", entry):
                fail(f"Depends entry {entry!r} has no version from a shlibs file")
        built_using = run(["dpkg-deb", "-f", package, "Built-Using"]).stdout.strip()
        font = f"fonts-liberation (= {installed_version('fonts-liberation')})"
        if built_using != font:
            fail(f"Built-Using is {built_using!r}, not the font built in: {font!r}")

        # The debug symbols of every program, found by its build ID.
        debug_files = {os.path.normpath(line.split(None, 5)[5])
                       for line in run(["dpkg-deb", "-c", dbgsym]).stdout.splitlines()}
        for program in programs:
            identity = build_id(os.path.join(extracted, "usr/bin", program))
            wanted = f"usr/lib/debug/.build-id/{identity[:2]}/{identity[2:]}.debug" if identity else None
            if wanted not in debug_files:
                fail(f"quorvel-dbgsym has no debug symbols of {program} (build ID {identity})")
            if ".debug_info" in run(["readelf", "-S", os.path.join(extracted, "usr/bin", program)]).stdout:
                fail(f"usr/bin/{program} is not stripped")

        doc = os.path.join(extracted, "usr/share/doc/quorvel")
        if os.path.exists(os.path.join(doc, "copyright")):
            failures += check_copyright(os.path.join(doc, "copyright"))
        changelog = os.path.join(doc, "changelog.Debian.gz")
        if os.path.exists(changelog):
            first = run(["zcat", changelog]).stdout.splitlines()[0]
            if not first.startswith(f"quorvel ({version}) "):
                fail(f"the changelog does not start with this version: {first!r}")

        # What the menu entry and the guide run: xdg-open, lsusb, getfacl.
        for field, wanted in (("Recommends", {"xdg-utils"}), ("Suggests", {"usbutils", "acl"})):
            value = run(["dpkg-deb", "-f", package, field]).stdout
            named = {entry.strip().split(" ")[0] for entry in value.split(",") if entry.strip()}
            if not wanted <= named:
                failures.append(f"{field} is {value.strip()!r}, without {sorted(wanted - named)}")

        control = os.path.join(scratch, "control")
        run(["dpkg-deb", "-e", package, control])
        failures += check_maintainer_scripts(control, scratch)

    lintian = run(["lintian", "--fail-on", "error,warning", "--display-info", changes])
    print("lintian:\n" + (lintian.stdout + lintian.stderr).strip())
    if lintian.returncode != 0:
        fail(f"lintian reports errors or warnings (exit {lintian.returncode})")

    for failure in failures:
        print(f"FAIL: {failure}")
    if not failures:
        print("package: contents, dependencies, debug symbols, maintainer scripts and lintian as they should be")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
