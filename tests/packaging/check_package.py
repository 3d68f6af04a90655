#!/usr/bin/env python3
"""Builds the Debian package from BUILD_DIR with CPack and checks it: its name,
that it holds exactly the install tree, that its dependencies are the ones
computed from the programs' libraries, its maintainer scripts, and lintian.

    check_package.py BUILD_DIR SOURCE_DIR
"""

import glob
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


def build_package(build_dir, out_dir):
    result = run(["cpack", "--config", os.path.join(build_dir, "CPackConfig.cmake"), "-B", out_dir])
    if result.returncode != 0:
        raise RuntimeError(f"cpack failed:\n{result.stdout}\n{result.stderr}")
    packages = glob.glob(os.path.join(out_dir, "*.deb"))
    if len(packages) != 1:
        raise RuntimeError(f"cpack made {packages}, not one package")
    return packages[0]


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
            calls = open(log).read() if os.path.exists(log) else ""
            if bin_dir == empty_bin or not udev_running or not reloads:
                if calls:
                    failures.append(f"{script} {argument} calls udevadm where it should not: {calls!r}")
            elif not ("control --reload-rules" in calls and re.search(
                    r"trigger .*--subsystem-match=tty.*--subsystem-match=usb", calls)):
                failures.append(f"{script} {argument} does not reload and re-trigger: {calls!r}")
    return failures


def main(argv):
    build_dir, source_dir = argv[1], argv[2]
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        package = build_package(build_dir, os.path.join(scratch, "out"))
        architecture = run(["dpkg", "--print-architecture"]).stdout.strip()
        name = os.path.basename(package)
        if not re.fullmatch(rf"quorvel_1\.21-\d+_{architecture}\.deb", name):
            failures.append(f"the package is named {name}")
        print(f"package: {name}, {os.path.getsize(package)} bytes")

        # Exactly the install tree, owned by root.
        tree = os.path.join(scratch, "tree")
        install_tree.install(build_dir, tree)
        listing = run(["dpkg-deb", "-c", package]).stdout.splitlines()
        packaged = set()
        for line in listing:
            fields = line.split(None, 5)
            mode, owner, path = fields[0], fields[1], fields[5]
            if owner != "root/root":
                failures.append(f"{path} is owned by {owner}")
            if not mode.startswith("d"):
                packaged.add(os.path.normpath(path))
        in_tree = install_tree.files_under(tree)
        for path in sorted(in_tree - packaged):
            failures.append(f"in the install tree but not in the package: {path}")
        for path in sorted(packaged - in_tree):
            failures.append(f"in the package but not in the install tree: {path}")

        # Depends: computed by dpkg-shlibdeps from the programs, so exactly the
        # packages of the libraries they load, each with a version from their
        # shlibs file; nothing written by hand (the font is built in).
        depends = run(["dpkg-deb", "-f", package, "Depends"]).stdout.strip()
        print(f"Depends: {depends}")
        extracted = os.path.join(scratch, "extracted")
        run(["dpkg-deb", "-x", package, extracted])
        needed = set()
        for program in install_tree.programs(extracted):
            needed |= library_packages(os.path.join(extracted, "usr/bin", program))
        entries = [entry.strip() for entry in depends.split(",") if entry.strip()]
        names = {entry.split(" ")[0] for entry in entries}
        if not entries:
            failures.append("the package has no Depends")
        if names != needed:
            failures.append(f"Depends names {sorted(names)}, the programs' libraries come from {sorted(needed)}")
        for entry in entries:
            if not re.fullmatch(r"[a-z0-9.+-]+ \(>= [^)]+\)", entry):
                failures.append(f"Depends entry {entry!r} has no version from a shlibs file")

        # What the menu entry and the guide run: xdg-open, lsusb, getfacl.
        for field, wanted in (("Recommends", {"xdg-utils"}), ("Suggests", {"usbutils", "acl"})):
            value = run(["dpkg-deb", "-f", package, field]).stdout
            named = {entry.strip().split(" ")[0] for entry in value.split(",") if entry.strip()}
            if not wanted <= named:
                failures.append(f"{field} is {value.strip()!r}, without {sorted(wanted - named)}")

        control = os.path.join(scratch, "control")
        run(["dpkg-deb", "-e", package, control])
        failures += check_maintainer_scripts(control, scratch)

        lintian = run(["lintian", "--fail-on", "error", "--display-info", package])
        print("lintian:\n" + (lintian.stdout + lintian.stderr).strip())
        if lintian.returncode != 0:
            failures.append(f"lintian reports errors (exit {lintian.returncode})")

    for failure in failures:
        print(f"FAIL: {failure}")
    if not failures:
        print("package: contents, dependencies, maintainer scripts and lintian as they should be")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
