#!/usr/bin/env python3
"""Prints the release notes of a version from debian/changelog.

    release_notes.py debian/changelog VERSION

Every entry whose upstream version is VERSION, newest first, with its changes
and its date: the notes are the changelog's, written once.
"""
import re
import sys


def main():
    changelog, version = sys.argv[1:3]
    entries = []
    current = None
    for line in open(changelog, encoding="utf-8"):
        header = re.match(r"^\S+ \(([^)]+)\) ", line)
        if header:
            full = header.group(1)
            upstream = re.sub(r"-[^-]*$", "", re.sub(r"^\d+:", "", full))
            current = {"version": full, "upstream": upstream, "lines": [], "date": ""}
            entries.append(current)
        elif line.startswith(" -- ") and current:
            current["date"] = line.split("  ", 1)[-1].strip()
        elif current and line.startswith("  "):
            current["lines"].append(line[2:].rstrip())
    chosen = [entry for entry in entries if entry["upstream"] == version]
    if not chosen:
        sys.exit(f"{changelog}: no entry of version {version}")
    title = f"Quorvel {version}"
    print(title)
    print("=" * len(title))
    for entry in chosen:
        print()
        print(f"{entry['version']} ({entry['date']})")
        print()
        for line in entry["lines"]:
            print(line)


if __name__ == "__main__":
    main()
