#!/usr/bin/env python3
"""Writes the abort button's icon: 16 x 16, 32 bits per pixel, a red disc
with a white cross on a transparent ground.

usage: make_icon.py OUTPUT.ico
"""
import struct
import sys

SIZE = 16


def pixel(x, y):
    """BGRA of one pixel; (0, 0) is the top left corner."""
    cx = cy = (SIZE - 1) / 2
    dx, dy = x - cx, y - cy
    distance = (dx * dx + dy * dy) ** 0.5
    if distance > 7.6:
        return (0, 0, 0, 0)
    if distance > 6.6:  # dark rim
        return (0x10, 0x10, 0x90, 0xFF)
    # The cross: both diagonals, about two pixels wide.
    if abs(abs(dx) - abs(dy)) < 1.2 and distance < 4.6:
        return (0xFF, 0xFF, 0xFF, 0xFF)
    return (0x20, 0x20, 0xD8, 0xFF)


def icon_image():
    # A DIB is stored bottom-up; the height counts the colour and mask halves.
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colours = bytearray()
    mask = bytearray()
    for y in reversed(range(SIZE)):
        bits = 0
        for x in range(SIZE):
            b, g, r, a = pixel(x, y)
            colours += bytes((b, g, r, a))
            if a == 0:
                bits |= 0x8000 >> x
        # Mask rows are padded to 32 bits.
        mask += struct.pack(">H", bits) + b"\0\0"
    return header + bytes(colours) + bytes(mask)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    image = icon_image()
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(image), 6 + 16)
    with open(sys.argv[1], "wb") as out:
        out.write(directory + entry + image)


if __name__ == "__main__":
    main()
