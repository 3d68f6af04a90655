#!/usr/bin/env python3
"""The install tree as the Debian package lays it out (prefix /usr): what must
be in it and the checks that Debian's desktop tools make on its files.

    install_tree.py BUILD_DIR SOURCE_DIR

Installs BUILD_DIR into a temporary DESTDIR and checks it.  check_package.py
uses install() and the file list to compare the package against the tree.
"""

import os
import re
import struct
import subprocess
import sys
import tempfile
import zlib

ICON_SIZES_px = (32, 64, 128, 256)

# Every file of the tree but the programs, their manual pages, which
# programs() finds, and the udev rule, whose folder the build chooses.
FILES = [
    "usr/share/applications/quorvel.desktop",
    "usr/share/metainfo/de.solvana.quorvel.metainfo.xml",
    "usr/share/doc/quorvel/anleitung.md",
] + [f"usr/share/icons/hicolor/{n}x{n}/apps/quorvel.png" for n in ICON_SIZES_px]
UDEV_RULE = "70-quorvel-lamp.rules"


def install(build_dir, destdir):
    env = dict(os.environ, DESTDIR=destdir)
    subprocess.run(["cmake", "--install", build_dir, "--prefix", "/usr"], env=env, check=True,
                   stdout=subprocess.DEVNULL)


def files_under(root):
    found = set()
    for directory, _, names in os.walk(root):
        for name in names:
            found.add(os.path.relpath(os.path.join(directory, name), root))
    return found


def programs(root):
    bindir = os.path.join(root, "usr/bin")
    return sorted(os.listdir(bindir)) if os.path.isdir(bindir) else []


def udev_rules_dir(build_dir):
    """The udev rule's folder in the tree installed with prefix /usr: the
    build's QUORVEL_UDEV_RULES_DIR, relative to the prefix or absolute."""
    cache = open(os.path.join(build_dir, "CMakeCache.txt"), encoding="utf-8").read()
    folder = re.search(r"^QUORVEL_UDEV_RULES_DIR:\w+=(.*)$", cache, re.M).group(1)
    return folder.lstrip("/") if folder.startswith("/") else f"usr/{folder}"


def expected_files(root, rules_dir):
    names = programs(root)
    return (set(FILES) | {f"{rules_dir}/{UDEV_RULE}"} | {f"usr/bin/{p}" for p in names}
            | {f"usr/share/man/man1/{p}.1" for p in names})


def read_png(path):
    """Decodes a non-interlaced 8-bit RGB/RGBA or palette PNG into
    (width, height, rows of (r, g, b) tuples)."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG file")
    position, chunks = 8, {}
    idat = b""
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        body = data[position + 8:position + 8 + length]
        position += 12 + length
        if kind == b"IDAT":
            idat += body
        else:
            chunks.setdefault(kind, body)
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunks[b"IHDR"])
    if interlace or colour not in (2, 3, 6) or (colour != 3 and depth != 8):
        raise ValueError(f"{path}: PNG layout this check does not read")
    channels = {2: 3, 3: 1, 6: 4}[colour]
    bits_per_pixel = depth * channels
    stride = (width * bits_per_pixel + 7) // 8
    step = max(1, bits_per_pixel // 8)
    raw = zlib.decompress(idat)
    rows, previous = [], bytearray(stride)
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        kind, row = line[0], bytearray(line[1:])
        for x in range(stride):
            a = row[x - step] if x >= step else 0
            b = previous[x]
            c = previous[x - step] if x >= step else 0
            if kind == 1:
                row[x] = (row[x] + a) & 255
            elif kind == 2:
                row[x] = (row[x] + b) & 255
            elif kind == 3:
                row[x] = (row[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                row[x] = (row[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        previous = row
        if colour == 3:
            palette = chunks[b"PLTE"]
            per_byte = 8 // depth
            indices = [(row[x // per_byte] >> (8 - depth * (x % per_byte + 1))) & ((1 << depth) - 1)
                       for x in range(width)]
            rows.append([tuple(palette[3 * i:3 * i + 3]) for i in indices])
        else:
            rows.append([tuple(row[x * channels:x * channels + 3]) for x in range(width)])
    return width, height, rows


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, **kwargs)


def validate_metainfo(path):
    """appstreamcli validate, pedantic.  Quorvel has no homepage to name:
    Debian 13's appstreamcli warns when the metainfo names none (Debian 12's
    does not know that check), so that warning alone is lowered to a note;
    every other one still fails."""
    command = ["appstreamcli", "validate", "--no-net", "--pedantic"]
    result = run(command + [path])
    if "url-homepage-missing" in result.stdout:
        result = run(command + ["--override=url-homepage-missing=info", path])
    return result


def check_tree(root, source_dir, rules_dir):
    failures = []
    fail = failures.append

    expected = expected_files(root, rules_dir)
    present = files_under(root)
    for path in sorted(expected - present):
        fail(f"missing: {path}")
    for path in sorted(present - expected):
        fail(f"not expected in the tree: {path}")
    if "quorvel" not in programs(root):
        fail("usr/bin/quorvel is not installed")

    for name in programs(root):
        path = os.path.join(root, "usr/bin", name)
        if os.stat(path).st_mode & 0o777 != 0o755:
            fail(f"usr/bin/{name} is not mode 755")
        if open(path, "rb").read(4) != b"\x7fELF":
            fail(f"usr/bin/{name} is not an ELF program")
        page = os.path.join(root, f"usr/share/man/man1/{name}.1")
        if os.path.exists(page):
            rendered = run(["man", "--warnings", "-E", "UTF-8", "-l", page],
                           env=dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80"))
            if rendered.returncode != 0 or rendered.stderr.strip():
                fail(f"man -l {name}.1: exit {rendered.returncode}: {rendered.stderr.strip()}")
            elif name not in rendered.stdout or "BEZEICHNUNG" not in rendered.stdout:
                fail(f"man -l {name}.1 renders no page naming {name}")

    desktop = os.path.join(root, "usr/share/applications/quorvel.desktop")
    if os.path.exists(desktop):
        result = run(["desktop-file-validate", desktop])
        if result.returncode != 0 or result.stdout.strip():
            fail(f"desktop-file-validate: {result.stdout.strip()} {result.stderr.strip()}")
        entry = dict(re.findall(r"^([A-Za-z]+)=(.*)$", open(desktop, encoding="utf-8").read(), re.M))
        if not os.path.exists(os.path.join(root, "usr/bin", entry.get("Exec", "").split(" ")[0])):
            fail(f"the desktop entry starts {entry.get('Exec')!r}, which is not in usr/bin")
        for size in ICON_SIZES_px:
            icon = f"usr/share/icons/hicolor/{size}x{size}/apps/{entry.get('Icon')}.png"
            if icon not in present:
                fail(f"the desktop entry's icon {entry.get('Icon')!r} is missing at {size} x {size}")
        # Qt on X11 sets the window's WM_CLASS to ("quorvel", "Quorvel"): the
        # executable's name and the application name.
        if entry.get("StartupWMClass") != "Quorvel":
            fail(f"StartupWMClass is {entry.get('StartupWMClass')!r}, not the window's class 'Quorvel'")
        for key in ("Name", "GenericName", "Comment", "Categories"):
            if not entry.get(key):
                fail(f"the desktop entry has no {key}")

    metainfo = os.path.join(root, "usr/share/metainfo/de.solvana.quorvel.metainfo.xml")
    if os.path.exists(metainfo):
        result = validate_metainfo(metainfo)
        if result.returncode != 0:
            fail(f"appstreamcli validate: {result.stdout.strip()} {result.stderr.strip()}")
        text = open(metainfo, encoding="utf-8").read()
        if '<summary xml:lang="de">' not in text or "<summary>" not in text:
            fail("the AppStream summary is not there in English and German")
        launchable = re.search(r'<launchable type="desktop-id">([^<]+)</launchable>', text)
        if not launchable or f"usr/share/applications/{launchable.group(1)}" not in present:
            fail("the AppStream launchable names no installed desktop entry")

    # Every size is the 32 x 32 icon enlarged pixel for pixel: each pixel a
    # square block of the original's colour, nothing blended.
    original = read_png(os.path.join(source_dir, "assets/icon.png"))
    for size in ICON_SIZES_px:
        path = os.path.join(root, f"usr/share/icons/hicolor/{size}x{size}/apps/quorvel.png")
        if not os.path.exists(path):
            continue
        width, height, rows = read_png(path)
        if (width, height) != (size, size):
            fail(f"the {size}x{size} icon is {width} x {height} pixels")
            continue
        factor = size // original[0]
        if any(rows[y][x] != original[2][y // factor][x // factor] for y in range(size) for x in range(size)):
            fail(f"the {size}x{size} icon is not the 32 x 32 icon enlarged pixel for pixel")

    return failures


def main(argv):
    build_dir, source_dir = argv[1], argv[2]
    with tempfile.TemporaryDirectory() as destdir:
        install(build_dir, destdir)
        failures = check_tree(destdir, source_dir, udev_rules_dir(build_dir))
    for failure in failures:
        print(f"FAIL: {failure}")
    if not failures:
        print("install tree: every file in place and valid")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
