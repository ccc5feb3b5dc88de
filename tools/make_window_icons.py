#!/usr/bin/env python3
"""Writes window_maximize.png and window_resize.png (32 x 32 RGBA) beside this script."""
import os
import struct
import zlib

W = H = 32
ON = (0xd0, 0xd0, 0xd0, 0xff)
OFF = (0, 0, 0, 0)


def png(path, pixels):
    raw = b''.join(b'\x00' + bytes(sum((pixels[y][x] for x in range(W)), ())) for y in range(H))

    def chunk(kind, data):
        c = struct.pack('>I', len(data)) + kind + data
        return c + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)

    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', W, H, 8, 6, 0, 0, 0))
                + chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))


def frame(px, x0, y0, x1, y1, top=3):
    """A window outline: 2-pixel sides, a thicker title bar."""
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            if x in (x0, x0 + 1, x1, x1 - 1) or y in (y1, y1 - 1) or y0 <= y < y0 + top:
                px[y][x] = ON


def clear(px, x0, y0, x1, y1):
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            px[y][x] = OFF


here = os.path.dirname(os.path.abspath(__file__))

maximize = [[OFF] * W for _ in range(H)]
frame(maximize, 6, 6, 25, 25, top=4)
png(os.path.join(here, 'window_maximize.png'), maximize)

# Two overlapping windows, the front one lower left.
restore = [[OFF] * W for _ in range(H)]
frame(restore, 11, 5, 26, 20)
clear(restore, 5, 11, 20, 26)
frame(restore, 5, 11, 20, 26)
png(os.path.join(here, 'window_resize.png'), restore)
