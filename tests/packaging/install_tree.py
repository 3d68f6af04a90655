#!/usr/bin/env python3
"""The install tree as the Debian package lays it out (prefix /usr): what must
be in it and the checks that Debian's desktop tools make on its files.

    install_tree.py BUILD_DIR SOURCE_DIR

Installs BUILD_DIR into a temporary DESTDIR and checks it.  check_package.py
uses install() and the file list to compare the package against the tree.
"""

import html.parser
import os
import re
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree
import zlib

APP_ID = "de.solvana.quorvel"
DESKTOP_ENTRY = f"usr/share/applications/{APP_ID}.desktop"
METAINFO = f"usr/share/metainfo/{APP_ID}.metainfo.xml"
GUIDE_PAGE = "usr/share/quorvel/anleitung.html"
# The 32 x 32 icon and its enlargements by whole factors, and the 48 x 48 one
# drawn for menus.
ENLARGED_ICON_SIZES_px = (32, 64, 128, 256)
MENU_ICON_SIZE_px = 48
ICON_SIZES_px = tuple(sorted(ENLARGED_ICON_SIZES_px + (MENU_ICON_SIZE_px,)))

# Every file of the tree but the programs, their manual pages, which
# programs() finds, and the udev rule, whose folder the build chooses.
FILES = [
    DESKTOP_ENTRY,
    METAINFO,
    GUIDE_PAGE,
    "usr/share/doc/quorvel/anleitung.md",
    # The guide's pictures, beside its Markdown as in the source.
    "usr/share/doc/quorvel/bilder/fenster.png",
    "usr/share/doc/quorvel/bilder/hinweis.png",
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

def read_desktop_entry(path):
    """The groups of a desktop entry file, each a dict of its keys."""
    groups, group = {}, None
    for line in open(path, encoding="utf-8"):
        line = line.rstrip("\n")
        if line.startswith("[") and line.endswith("]"):
            group = groups.setdefault(line[1:-1], {})
        elif group is not None and "=" in line and not line.startswith("#"):
            key, value = line.split("=", 1)
            group[key.strip()] = value.strip()
    return groups


def check_desktop_entry(root, present, fail):
    desktop = os.path.join(root, DESKTOP_ENTRY)
    if not os.path.exists(desktop):
        return
    result = run(["desktop-file-validate", desktop])
    if result.returncode != 0 or result.stdout.strip():
        fail(f"desktop-file-validate: {result.stdout.strip()} {result.stderr.strip()}")
    groups = read_desktop_entry(desktop)
    entry = groups.get("Desktop Entry", {})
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

    # The action "Anleitung" opens the installed guide in the browser.
    if "Anleitung" not in entry.get("Actions", "").split(";"):
        fail(f"the desktop entry's actions are {entry.get('Actions')!r}, without 'Anleitung'")
    action = groups.get("Desktop Action Anleitung", {})
    if action.get("Name") != "Anleitung":
        fail(f"the action 'Anleitung' is named {action.get('Name')!r}")
    command = action.get("Exec", "").split()
    if command != ["xdg-open", "/" + GUIDE_PAGE]:
        fail(f"the action 'Anleitung' runs {action.get('Exec')!r}, not xdg-open /{GUIDE_PAGE}")


def appstream_version():
    found = re.search(r"(\d+)\.(\d+)", run(["appstreamcli", "--version"]).stdout)
    return (int(found.group(1)), int(found.group(2))) if found else (0, 0)


def check_metainfo(root, source_dir, rules_dir, present, fail):
    metainfo = os.path.join(root, METAINFO)
    if not os.path.exists(metainfo):
        return
    command = ["appstreamcli", "validate", "--no-net", "--pedantic"]
    # AppStream 1.0 (Debian 13) asks every application for a homepage; Quorvel
    # has none, and none is made up.  0.16 (Debian 12) knows no such check, nor
    # its name.
    if appstream_version() >= (1, 0):
        command.append("--override=url-homepage-missing=info")
    result = run(command + [metainfo])
    if result.returncode != 0:
        fail(f"appstreamcli validate: {result.stdout.strip()} {result.stderr.strip()}")

    component = ElementTree.parse(metainfo).getroot()
    lang = "{http://www.w3.org/XML/1998/namespace}lang"
    if component.findtext("id") != APP_ID:
        fail(f"the AppStream id is {component.findtext('id')!r}, not {APP_ID!r}")
    summaries = {element.get(lang) for element in component.findall("summary")}
    if summaries != {None, "de"}:
        fail("the AppStream summary is not there in English and German")
    launchable = component.findtext("launchable[@type='desktop-id']")
    if launchable != f"{APP_ID}.desktop" or f"usr/share/applications/{launchable}" not in present:
        fail(f"the AppStream launchable {launchable!r} is not the installed desktop entry named after the id")

    # The copyright file grants no licence: all rights reserved.
    copyright_path = os.path.join(source_dir, "debian/copyright")
    copyright_text = open(copyright_path, encoding="utf-8").read() if os.path.exists(copyright_path) else ""
    licence = component.findtext("project_license")
    if "All rights reserved." in copyright_text.split("Files: *", 1)[-1].split("Files:", 1)[0]:
        if licence != "LicenseRef-proprietary":
            fail(f"the project licence is {licence!r}, while the copyright file reserves all rights")
    developer = component.findtext("developer/name")
    if not developer or component.findtext("developer_name") != developer:
        fail("the AppStream developer is not named, in both its forms (developer and developer_name)")
    rating = component.find("content_rating")
    if rating is None or rating.get("type") != "oars-1.1":
        fail("the AppStream metadata has no OARS 1.1 content rating")

    # Software centres suggest the program for these devices: FTDI's chips,
    # the vendor id the udev rule gives access to.
    rule = open(os.path.join(root, rules_dir, UDEV_RULE), encoding="utf-8").read()
    vendors = set(re.findall(r'idVendor}=="([0-9a-f]{4})"', rule))
    modaliases = [element.text for element in component.findall("provides/modalias")]
    if not modaliases:
        fail("the AppStream metadata provides no modalias for the lamp's USB chips")
    for modalias in modaliases:
        match = re.fullmatch(r"usb:v([0-9A-F]{4})p([0-9A-F]{4})d\*", modalias or "")
        if not match or match.group(1).lower() not in vendors:
            fail(f"the modalias {modalias!r} is no USB id under the udev rule's vendors {sorted(vendors)}")
    binaries = {element.text for element in component.findall("provides/binary")}
    if binaries != set(programs(root)):
        fail(f"the AppStream metadata provides the programs {sorted(binaries)}, not {programs(root)}")


class PageReader(html.parser.HTMLParser):
    """What the checks need of a web page: its language and character set,
    element ids, links, addresses it loads, and the text of its h1 and h2."""

    def __init__(self):
        super().__init__()
        self.lang, self.charset, self.ids, self.links, self.loads = None, None, set(), [], []
        self.pictures = 0
        self.headings, self._heading = [], None

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "html":
            self.lang = attrs.get("lang")
        if tag == "meta" and "charset" in attrs:
            self.charset = attrs["charset"].lower()
        if "id" in attrs:
            self.ids.add(attrs["id"])
        if tag == "a" and "href" in attrs:
            self.links.append(attrs["href"])
        if tag == "img" and (attrs.get("src") or "").startswith("data:image/png;base64,"):
            self.pictures += 1
        elif "src" in attrs or (tag == "link" and "href" in attrs):
            self.loads.append(attrs.get("src") or attrs.get("href"))
        if tag in ("h1", "h2"):
            self._heading = [tag, ""]

    def handle_endtag(self, tag):
        if self._heading and tag == self._heading[0]:
            self.headings.append(tuple(self._heading))
            self._heading = None

    def handle_data(self, data):
        if self._heading:
            self._heading[1] += data


def check_guide_page(root, source_dir, fail):
    page = os.path.join(root, GUIDE_PAGE)
    if not os.path.exists(page):
        return
    reader = PageReader()
    reader.feed(open(page, encoding="utf-8").read())
    if reader.lang != "de" or reader.charset != "utf-8":
        fail(f"the guide's page declares language {reader.lang!r} and character set {reader.charset!r}")
    if reader.loads:
        fail(f"the guide's page loads {reader.loads}: it must show offline from the disk alone")
    for link in reader.links:
        if link.startswith("#") and link[1:] not in reader.ids:
            fail(f"the guide's page links to {link}, which it does not hold")
    # Every heading of the Markdown is on the page, and every numbered one is
    # linked from the contents.
    markdown = open(os.path.join(source_dir, "docs/anleitung.md"), encoding="utf-8").read()
    wanted = re.findall(r"^(#{1,2}) (.+)$", markdown, re.M)
    shown = [(tag, text.strip()) for tag, text in reader.headings]
    if shown != [(f"h{len(level)}", text.replace("`", "").strip()) for level, text in wanted]:
        fail(f"the guide's page has the headings {shown}, not those of docs/anleitung.md")
    pictures = len(re.findall(r"!\[[^\]]*\]\(bilder/[^)]+\.png\)", markdown))
    if reader.pictures != pictures:
        fail(f"the guide's page holds {reader.pictures} pictures, its Markdown shows {pictures}")
    numbered = sum(1 for level, text in wanted if len(level) == 2 and re.match(r"\d+\. ", text))
    if sum(1 for link in reader.links if link.startswith("#")) < numbered:
        fail("the guide's contents do not link every numbered section")


def check_icons(root, source_dir, fail):
    original = read_png(os.path.join(source_dir, "assets/icon.png"))
    sized = {}
    for size in ICON_SIZES_px:
        path = os.path.join(root, f"usr/share/icons/hicolor/{size}x{size}/apps/quorvel.png")
        if not os.path.exists(path):
            continue
        width, height, rows = read_png(path)
        if (width, height) != (size, size):
            fail(f"the {size}x{size} icon is {width} x {height} pixels")
            continue
        sized[size] = rows

    # These sizes are the 32 x 32 icon enlarged pixel for pixel: each pixel a
    # square block of the original's colour, nothing blended.
    for size in ENLARGED_ICON_SIZES_px:
        rows = sized.get(size)
        factor = size // original[0]
        if rows and any(rows[y][x] != original[2][y // factor][x // factor] for y in range(size) for x in range(size)):
            fail(f"the {size}x{size} icon is not the 32 x 32 icon enlarged pixel for pixel")

    # The menu size is drawn anew: the same colours, nothing blended, the same
    # grey frame, and the same bars in the same order down and across.
    rows = sized.get(MENU_ICON_SIZE_px)
    if rows:
        size = MENU_ICON_SIZE_px
        colours = {pixel for row in original[2] for pixel in row}
        frame = original[2][0][0]

        def runs(line):
            return [pixel for i, pixel in enumerate(line) if i == 0 or line[i - 1] != pixel]

        if any(pixel not in colours for row in rows for pixel in row):
            fail(f"the {size}x{size} icon has colours the 32 x 32 icon does not have")
        if any(pixel != frame for pixel in rows[0] + rows[-1] + [row[0] for row in rows] + [row[-1] for row in rows]):
            fail(f"the {size}x{size} icon's frame is not the 32 x 32 icon's grey")
        if runs([row[size // 2] for row in rows]) != runs([row[16] for row in original[2]]):
            fail(f"the {size}x{size} icon's bars are not the 32 x 32 icon's, in its order")
        for row in rows:
            shape = runs(row)
            if shape != [frame] and (len(shape) != 3 or shape[0] != frame or shape[2] != frame):
                fail(f"the {size}x{size} icon has a row that is neither grey nor one bar across inside the frame")
                break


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

    check_desktop_entry(root, present, fail)
    check_metainfo(root, source_dir, rules_dir, present, fail)
    check_guide_page(root, source_dir, fail)
    check_icons(root, source_dir, fail)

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
