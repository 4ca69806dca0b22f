#!/usr/bin/env python3
"""Draws the application icon (a rounded dark tile with waveform bars) and writes every bundle
icon into icons/: PNGs of 32, 128, 256 pixels and the .ico and .icns containers around them."""
import math
import struct
import sys
import zlib
from pathlib import Path


def draw(size):
    """RGBA rows of the icon at `size` pixels, drawn at 4x4 supersampling."""
    bars = [0.30, 0.55, 0.80, 0.62, 0.95, 0.70, 0.45, 0.25]
    sub = 4
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(sub):
                for sx in range(sub):
                    u = (x + (sx + 0.5) / sub) / size
                    v = (y + (sy + 0.5) / sub) / size
                    r, g, b, a = sample(u, v, bars)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = sub * sub
            alpha = acc[3] / n
            if alpha > 0:
                row += bytes(round(min(255, c / acc[3])) for c in acc[:3])
            else:
                row += b"\0\0\0"
            row.append(round(alpha * 255))
        rows.append(bytes(row))
    return rows


def sample(u, v, bars):
    # Rounded square tile with a margin of 4 %, corner radius 18 %.
    m, radius = 0.04, 0.18
    dx = max(abs(u - 0.5) - (0.5 - m - radius), 0.0)
    dy = max(abs(v - 0.5) - (0.5 - m - radius), 0.0)
    if math.hypot(dx, dy) > radius:
        return (0, 0, 0, 0.0)
    shade = 0.5 + 0.5 * (1 - v)
    color = (14 + 10 * shade, 14 + 10 * shade, 18 + 14 * shade)
    # Eight vertical bars centred on the tile, in the accent blue.
    left, right = 0.18, 0.82
    if left <= u < right:
        slot = (u - left) / (right - left) * len(bars)
        i = int(slot)
        if 0.18 < slot - i < 0.82 and abs(v - 0.5) < bars[i] * 0.32:
            t = abs(v - 0.5) / (bars[i] * 0.32)
            color = (32 + 32 * (1 - t), 128 + 32 * (1 - t), 208 + 24 * (1 - t))
    return (*color, 1.0)


def png(size):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"".join(b"\0" + row for row in draw(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def ico(images):
    """An .ico holding PNG images, as (size, bytes) pairs."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    return out + body


def icns(images):
    """An .icns holding PNG images under their type codes."""
    body = b"".join(kind + struct.pack(">I", len(data) + 8) + data for kind, data in images)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main():
    out = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "icons")
    out.mkdir(parents=True, exist_ok=True)
    p32, p128, p256 = png(32), png(128), png(256)
    (out / "32x32.png").write_bytes(p32)
    (out / "128x128.png").write_bytes(p128)
    (out / "128x128@2x.png").write_bytes(p256)
    (out / "icon.png").write_bytes(p256)
    (out / "icon.ico").write_bytes(ico([(32, p32), (128, p128), (256, p256)]))
    (out / "icon.icns").write_bytes(icns([(b"ic07", p128), (b"ic08", p256)]))


if __name__ == "__main__":
    main()
