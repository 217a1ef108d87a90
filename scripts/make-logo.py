#!/usr/bin/env python3
"""Draws the product logo (256 x 256, RGBA, 8 bits a channel) into assets/logo.png.

A rounded blue tile with a white board on a stand and a "Z" stroke across it,
anti-aliased by 4x4 supersampling. Uses only the standard library."""
import math, struct, sys, zlib

SIZE = 256
SS = 4


def rounded_rect(x, y, left, top, right, bottom, radius):
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2 and left <= x <= right and top <= y <= bottom


def segment_distance(x, y, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - (ax + t * dx), y - (ay + t * dy))


def colour_at(x, y):
    if not rounded_rect(x, y, 8, 8, 248, 248, 48):
        return None
    # tile: a vertical blue gradient
    t = (y - 8) / 240
    tile = (int(30 + 20 * t), int(99 - 30 * t), int(235 - 60 * t), 255)
    white = (255, 255, 255, 255)
    z = [(84, 88), (172, 88), (84, 164), (172, 164)]
    for (ax, ay), (bx, by) in zip(z, z[1:]):
        if segment_distance(x, y, ax, ay, bx, by) <= 11:
            return tile
    if rounded_rect(x, y, 52, 60, 204, 192, 14):
        return white
    if 120 <= x <= 136 and 192 <= y <= 214:
        return white
    if rounded_rect(x, y, 88, 208, 168, 222, 6):
        return white
    return tile


def main(path):
    rows = []
    for py in range(SIZE):
        row = bytearray([0])
        for px in range(SIZE):
            acc = [0, 0, 0, 0]
            for sy in range(SS):
                for sx in range(SS):
                    c = colour_at(px + (sx + 0.5) / SS, py + (sy + 0.5) / SS)
                    if c:
                        for i in range(3):
                            acc[i] += c[i] * c[3]
                        acc[3] += c[3]
            a = acc[3] / (SS * SS)
            if acc[3]:
                row += bytes(int(round(acc[i] / acc[3])) for i in range(3))
            else:
                row += b"\0\0\0"
            row.append(int(round(a)))
        rows.append(bytes(row))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(b"".join(rows), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "assets/logo.png")
