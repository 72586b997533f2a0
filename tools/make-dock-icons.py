#!/usr/bin/env python3
"""Draws the four alternative application icons (256x256 RGBA PNG) into resources/icons/dock/.

The mark is the one of resources/icons/kestrova.svg (a rounded tile with an arrowhead), drawn
on a 128-unit grid and rendered with 4x4 supersampling. Standard library only, so the pictures
can be regenerated anywhere; the output is byte-for-byte reproducible.

    python3 tools/make-dock-icons.py [output-folder]
"""

import math
import os
import struct
import sys
import zlib

SIZE = 256
SAMPLES = 4  # per axis
WING = [(36, 92), (64, 32), (92, 92), (64, 76)]
WING_SHADE = [(64, 32), (64, 76), (36, 92)]


def inside_polygon(x, y, points):
    inside = False
    for (x1, y1), (x2, y2) in zip(points, points[1:] + points[:1]):
        if (y1 > y) != (y2 > y) and x < x1 + (y - y1) * (x2 - x1) / (y2 - y1):
            inside = not inside
    return inside


def inside_rounded(x, y, left, top, right, bottom, radius):
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return left <= x <= right and top <= y <= bottom and (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def mix(a, b, t):
    return tuple(p + (q - p) * t for p, q in zip(a, b))


def over(under, colour):
    """Composites an RGBA colour (0..1 floats) over another."""
    alpha = colour[3] + under[3] * (1 - colour[3])
    if alpha == 0:
        return (0.0, 0.0, 0.0, 0.0)
    rgb = [(c * colour[3] + u * under[3] * (1 - colour[3])) / alpha for c, u in zip(colour[:3], under[:3])]
    return (*rgb, alpha)


def rgb(hex_text, alpha=1.0):
    return tuple(int(hex_text[i:i + 2], 16) / 255 for i in (1, 3, 5)) + (alpha,)


def hue(h):
    return tuple(0.7 + 0.3 * math.cos(2 * math.pi * (h - k / 3)) for k in range(3)) + (1.0,)


STARS = [(30, 26), (98, 22), (22, 70), (108, 58), (88, 104), (40, 110), (76, 16)]


def classic(x, y):
    pixel = (0.0, 0.0, 0.0, 0.0)
    if inside_rounded(x, y, 4, 4, 124, 124, 28):
        pixel = mix(rgb("#2a3040"), rgb("#161a23"), y / 128)
    if inside_polygon(x, y, WING):
        pixel = over(pixel, mix(rgb("#f2c987"), rgb("#d99a45"), (x + y) / 256))
        if inside_polygon(x, y, WING_SHADE):
            pixel = over(pixel, (0, 0, 0, 0.12))
    return pixel


def chip(x, y):
    pixel = (0.0, 0.0, 0.0, 0.0)
    pin = (x - 22) % 14 < 7 and 22 <= x <= 106 or (y - 22) % 14 < 7 and 22 <= y <= 106
    if pin and inside_rounded(x, y, 6, 6, 122, 122, 4):
        pixel = mix(rgb("#e8c36a"), rgb("#b8862c"), y / 128)
    if inside_rounded(x, y, 16, 16, 112, 112, 14):
        pixel = mix(rgb("#2f3a36"), rgb("#17201c"), y / 128)
        if not inside_rounded(x, y, 20, 20, 108, 108, 11):
            pixel = rgb("#46584f")
    if inside_polygon(x, y, WING):
        pixel = over(pixel, mix(rgb("#7ef0c4"), rgb("#2bb38a"), (x + y) / 256))
        if inside_polygon(x, y, WING_SHADE):
            pixel = over(pixel, (0, 0, 0, 0.15))
    return pixel


def midnight(x, y):
    pixel = (0.0, 0.0, 0.0, 0.0)
    if inside_rounded(x, y, 4, 4, 124, 124, 28):
        pixel = mix(rgb("#14205a"), rgb("#03040f"), y / 128)
        for sx, sy in STARS:
            glow = max(0.0, 1 - math.hypot(x - sx, y - sy) / 2.2)
            pixel = over(pixel, (1, 1, 1, glow))
        if math.hypot(x - 100, y - 30) < 11 and math.hypot(x - 95, y - 26) >= 10:
            pixel = rgb("#f4efd8")
    if inside_polygon(x, y, WING):
        pixel = over(pixel, mix(rgb("#e4eaff"), rgb("#8796cc"), (x + y) / 256))
        if inside_polygon(x, y, WING_SHADE):
            pixel = over(pixel, (0, 0, 0.1, 0.2))
    return pixel


def hologram(x, y):
    pixel = (0.0, 0.0, 0.0, 0.0)
    if inside_rounded(x, y, 4, 4, 124, 124, 28):
        pixel = hue((x + y) / 190)
        if int(y) % 6 < 1:
            pixel = over(pixel, (1, 1, 1, 0.18))
    if inside_polygon(x, y, WING):
        pixel = over(pixel, (1, 1, 1, 0.92))
        if inside_polygon(x, y, WING_SHADE):
            pixel = over(pixel, hue((x - y) / 120)[:3] + (0.35,))
    return pixel


def render(paint):
    rows = bytearray()
    step = 128 / SIZE / SAMPLES
    for py in range(SIZE):
        rows.append(0)  # filter: none
        for px in range(SIZE):
            total = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    r, g, b, a = paint((px * SAMPLES + sx + 0.5) * step, (py * SAMPLES + sy + 0.5) * step)
                    total = [total[0] + r * a, total[1] + g * a, total[2] + b * a, total[3] + a]
            alpha = total[3]
            colour = [c / alpha if alpha else 0.0 for c in total[:3]]
            rows.extend(round(min(1.0, c) * 255) for c in colour)
            rows.append(round(alpha / SAMPLES ** 2 * 255))
    return bytes(rows)


def png(pixels):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(pixels, 9))
            + chunk(b"IEND", b""))


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "resources", "icons", "dock")
    os.makedirs(folder, exist_ok=True)
    for name, paint in [("classic", classic), ("chip", chip), ("midnight", midnight), ("hologram", hologram)]:
        with open(os.path.join(folder, name + ".png"), "wb") as out:
            out.write(png(render(paint)))


if __name__ == "__main__":
    main()
