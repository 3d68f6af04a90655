#!/usr/bin/env python3
"""Packs the Windows install tree into the portable zip of a release.

    make_zip.py STAGE_DIR FOLDER OUTPUT.zip

Every file of STAGE_DIR goes under FOLDER/ in the zip, in name order, dated
SOURCE_DATE_EPOCH (the release's changelog entry), without owners or the
times of the build: the same tree gives the same bytes.
"""
import os
import sys
import time
import zipfile


def main():
    stage, folder, output = sys.argv[1:4]
    when = time.gmtime(int(os.environ.get("SOURCE_DATE_EPOCH", "315532800")))
    # The zip format starts in 1980.
    date_time = max((1980, 1, 1, 0, 0, 0), tuple(when[:6]))
    files = []
    for directory, _, names in os.walk(stage):
        for name in names:
            path = os.path.join(directory, name)
            files.append(os.path.relpath(path, stage).replace(os.sep, "/"))
    with zipfile.ZipFile(output + ".part", "w", zipfile.ZIP_DEFLATED, compresslevel=9) as archive:
        for name in sorted(files):
            info = zipfile.ZipInfo(f"{folder}/{name}", date_time)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 0
            info.external_attr = 0
            with open(os.path.join(stage, name), "rb") as source:
                archive.writestr(info, source.read(), compresslevel=9)
    os.replace(output + ".part", output)


if __name__ == "__main__":
    main()
