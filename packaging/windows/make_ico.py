#!/usr/bin/env python3
"""Packs PNG pictures into one Windows icon file (.ico), each as it is.

    make_ico.py OUTPUT.ico INPUT.png...

Windows (since Vista) reads PNG-compressed icon images of any size up to
256 x 256 pixels.
"""
import struct
import sys


def png_size(data, name):
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        sys.exit(f"{name}: not a PNG picture")
    width, height = struct.unpack(">II", data[16:24])
    if not (0 < width <= 256 and 0 < height <= 256):
        sys.exit(f"{name}: {width} x {height} pixels; an icon holds at most 256 x 256")
    return width, height


def main(output, inputs):
    pictures = []
    for name in inputs:
        with open(name, "rb") as file:
            data = file.read()
        pictures.append((png_size(data, name), data))
    header = struct.pack("<HHH", 0, 1, len(pictures))
    offset = len(header) + 16 * len(pictures)
    entries, images = b"", b""
    for (width, height), data in pictures:
        # 256 is written as 0; 32 bits per pixel.
        entries += struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(data), offset)
        images += data
        offset += len(data)
    with open(output, "wb") as file:
        file.write(header + entries + images)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit("usage: make_ico.py OUTPUT.ico INPUT.png...")
    main(sys.argv[1], sys.argv[2:])
