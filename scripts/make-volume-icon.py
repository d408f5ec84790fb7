#!/usr/bin/env python3
"""Writes Resources/VolumeIcon.ico: the icon the system shows for a freshly set-up VELT
volume. One 32x32 image, 32 bits per pixel, drawn here so the program carries no picture
of anyone else's: a steel-blue disk body with a lighter label strip and a small padlock.
Run from the repository root; the output is committed, the script documents it."""
import struct
import sys

W = H = 32


def pixel(x, y):
    # Rows are given top-down here; the file stores them bottom-up.
    body = 3 <= x <= 28 and 6 <= y <= 27
    if not body:
        return (0, 0, 0, 0)
    if 9 <= x <= 22 and 9 <= y <= 15:          # label strip
        return (0xE8, 0xE8, 0xE0, 0xFF)
    if 20 <= x <= 26 and 20 <= y <= 25:        # padlock body
        return (0x20, 0xC0, 0xF0, 0xFF)
    if (x in (21, 25) and 17 <= y <= 19) or (21 <= x <= 25 and y == 17):  # shackle
        return (0x20, 0xC0, 0xF0, 0xFF)
    edge = x in (3, 28) or y in (6, 27)
    return (0x30, 0x40, 0x58, 0xFF) if edge else (0x50, 0x68, 0x88, 0xFF)


def icon_bytes():
    header = struct.pack("<IiiHHIIiiII", 40, W, H * 2, 1, 32, 0, W * H * 4, 0, 0, 0, 0)
    rows = []
    for y in reversed(range(H)):
        row = b""
        for x in range(W):
            r, g, b, a = pixel(x, y)
            row += bytes((b, g, r, a))
        rows.append(row)
    xor = b"".join(rows)
    mask_row = (W + 31) // 32 * 4
    and_mask = bytearray()
    for y in reversed(range(H)):
        bits = 0
        for x in range(W):
            if pixel(x, y)[3] == 0:
                bits |= 1 << (31 - x)
        and_mask += struct.pack(">I", bits)[:mask_row]
    image = header + xor + bytes(and_mask)
    directory = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", W, H, 0, 0, 1, 32, len(image), 6 + 16)
    return directory + image


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "Resources/VolumeIcon.ico"
    with open(out, "wb") as f:
        f.write(icon_bytes())
