#!/usr/bin/env python3
"""Draws the message box's artwork into images/ (PNG, standard library only).

The pictures are the project's own: flat shapes in the four skin colours. Each
shape is a signed distance field sampled 4 x 4 per pixel, so edges are smooth.
Stretchable images (bubbles, panels, the date line) are drawn at 1x with the
caps the screens use; the rest at 2x the points they are shown at.

    resources/PMS.bundle/make-images.py      # rewrites every image
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "images")

THEMES = {
    "green": (162, 201, 94),
    "pink": (246, 149, 202),
    "brown": (208, 159, 118),
    "black": (92, 92, 92),
}


def shade(c, f):
    return tuple(max(0, min(255, int(round(v * f)))) for v in c)


def mix(a, b, t):
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(3))


# --- shapes: signed distance (negative inside), in pixels ---------------------------

def rrect(x0, y0, x1, y1, r):
    cx, cy, hw, hh = (x0 + x1) / 2, (y0 + y1) / 2, (x1 - x0) / 2, (y1 - y0) / 2

    def d(x, y):
        qx, qy = abs(x - cx) - hw + r, abs(y - cy) - hh + r
        return math.hypot(max(qx, 0), max(qy, 0)) + min(max(qx, qy), 0) - r
    return d


def circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def ring(cx, cy, r, w):
    return lambda x, y: abs(math.hypot(x - cx, y - cy) - r) - w / 2


def segment(ax, ay, bx, by, w):
    def d(x, y):
        px, py, vx, vy = x - ax, y - ay, bx - ax, by - ay
        t = max(0, min(1, (px * vx + py * vy) / (vx * vx + vy * vy)))
        return math.hypot(px - vx * t, py - vy * t) - w / 2
    return d


def polyline(points, w):
    segs = [segment(*points[i], *points[i + 1], w) for i in range(len(points) - 1)]
    return lambda x, y: min(s(x, y) for s in segs)


def polygon(points):
    n = len(points)

    def d(x, y):
        best, inside = 1e9, False
        for i in range(n):
            ax, ay = points[i]
            bx, by = points[(i + 1) % n]
            vx, vy = bx - ax, by - ay
            t = max(0, min(1, ((x - ax) * vx + (y - ay) * vy) / (vx * vx + vy * vy)))
            best = min(best, math.hypot(x - ax - vx * t, y - ay - vy * t))
            if (ay > y) != (by > y) and x < ax + (y - ay) * vx / vy:
                inside = not inside
        return -best if inside else best
    return d


class Canvas:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = [[0.0, 0.0, 0.0, 0.0] for _ in range(w * h)]

    def fill(self, shape, colour, alpha=1.0, gradient=None):
        """Paints `shape`; `gradient` (top, bottom) replaces the flat colour."""
        for y in range(self.h):
            c = colour if gradient is None else mix(gradient[0], gradient[1], y / max(1, self.h - 1))
            for x in range(self.w):
                cover = 0
                for sy in range(4):
                    for sx in range(4):
                        if shape(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4) <= 0:
                            cover += 1
                if not cover:
                    continue
                a = alpha * cover / 16
                p = self.px[y * self.w + x]
                out_a = a + p[3] * (1 - a)
                for i in range(3):
                    p[i] = (c[i] * a + p[i] * p[3] * (1 - a)) / out_a if out_a else 0
                p[3] = out_a

    def save(self, name):
        raw = bytearray()
        for y in range(self.h):
            raw.append(0)
            for x in range(self.w):
                r, g, b, a = self.px[y * self.w + x]
                raw += bytes((int(round(r)), int(round(g)), int(round(b)), int(round(a * 255))))

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0))
        png += chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(png)


WHITE, GREY, LIGHT = (255, 255, 255), (128, 128, 128), (199, 199, 199)


def header(name, c):
    k = Canvas(640, 88)
    k.fill(rrect(0, 0, 640, 88, 0), c, gradient=(shade(c, 1.08), shade(c, 0.86)))
    k.fill(rrect(0, 86, 640, 88, 0), shade(c, 0.7))
    k.save(name)


def button(name, w, h, c, pressed, glyph=None, back=False):
    k = Canvas(w, h)
    base = shade(c, 0.72 if pressed else 0.85)
    body = rrect(2, 2, w - 2, h - 2, 10) if not back else polygon(
        [(2, h / 2), (h * 0.42, 3), (w - 3, 3), (w - 3, h - 3), (h * 0.42, h - 3)])
    k.fill(body, base, gradient=(shade(base, 1.1), shade(base, 0.92)))
    if glyph:
        glyph(k)
    k.save(name)


def gear(k):
    cx, cy = k.w / 2, k.h / 2
    k.fill(ring(cx, cy, 11, 6), WHITE)
    for i in range(8):
        a = i * math.pi / 4
        k.fill(segment(cx + math.cos(a) * 13, cy + math.sin(a) * 13, cx + math.cos(a) * 18, cy + math.sin(a) * 18, 6),
               WHITE)


def check_on(name, c):
    k = Canvas(60, 60)
    k.fill(circle(30, 30, 26), c)
    k.fill(polyline([(17, 31), (26, 40), (43, 21)], 6), WHITE)
    k.save(name)


def check_off(name):
    k = Canvas(60, 60)
    k.fill(circle(30, 30, 26), WHITE)
    k.fill(ring(30, 30, 25, 3), LIGHT)
    k.save(name)


def icon_pic(name, c):
    k = Canvas(34, 34)
    k.fill(rrect(2, 5, 32, 29, 3), shade(c, 0.85))
    k.fill(rrect(5, 8, 29, 26, 1), WHITE)
    k.fill(polygon([(6, 25), (14, 14), (20, 21), (23, 18), (28, 25)]), shade(c, 0.85))
    k.fill(circle(23, 12.5, 2.5), shade(c, 0.85))
    k.save(name)


def bubble(name, fill, border):
    # Stretched with a left cap of 150 and a top cap of 37 (points, drawn 1x).
    k = Canvas(301, 75)
    k.fill(rrect(0, 0, 301, 75, 12), border)
    k.fill(rrect(1.5, 1.5, 299.5, 73.5, 11), fill)
    k.save(name)


def swatch(name, c):
    k = Canvas(72, 72)
    k.fill(circle(36, 36, 32), shade(c, 0.85))
    k.fill(circle(36, 36, 29), c)
    k.save(name)


def main():
    os.makedirs(OUT, exist_ok=True)
    for t, c in THEMES.items():
        header(f"{t}_header.png", c)
        for state, pressed in (("off", False), ("on", True)):
            button(f"{t}_btn_close_{state}.png", 124, 66, c, pressed)
            button(f"{t}_btn_back_{state}.png", 124, 66, c, pressed, back=True)
            button(f"{t}_btn_setting_{state}.png", 70, 66, c, pressed, glyph=gear)
        check_on(f"{t}_check_on.png", c)
        icon_pic(f"{t}_icon_pic.png", c)
        bubble(f"{t}_msg_box_bg_new.png", c, shade(c, 0.8))
        swatch(f"skin_color_{t}.png", c)
    check_off("check_off.png")
    bubble("msg_box_bg.png", WHITE, LIGHT)

    k = Canvas(56, 28)
    k.fill(rrect(0, 0, 56, 28, 14), (230, 60, 50))
    k.save("alim_bg.png")
    for name, colour in (("arrow_off.png", (170, 170, 170)), ("arrow_on.png", WHITE)):
        k = Canvas(22, 34)
        k.fill(polyline([(5, 4), (17, 17), (5, 30)], 4), colour)
        k.save(name)
    k = Canvas(600, 140)
    k.fill(rrect(0, 0, 600, 140, 14), LIGHT)
    k.fill(rrect(2, 2, 598, 138, 12), WHITE)
    k.save("setting_bg.png")
    k = Canvas(540, 700)
    k.fill(rrect(0, 0, 540, 700, 24), (180, 180, 180))
    k.fill(rrect(3, 3, 537, 697, 21), (250, 250, 250))
    k.save("skin_bg.png")
    # Stretched with a left cap of 160 and a top cap of 1: a hairline across.
    k = Canvas(321, 30)
    k.fill(rrect(0, 14.5, 321, 15.5, 0), LIGHT)
    k.save("date_line.png")
    k = Canvas(270, 200)
    k.fill(rrect(0, 0, 270, 200, 8), (214, 214, 214))
    k.fill(rrect(4, 4, 266, 196, 6), (244, 244, 244))
    k.fill(polygon([(85, 130), (115, 90), (135, 115), (150, 100), (185, 130)]), (200, 200, 200))
    k.fill(circle(160, 80, 9), (200, 200, 200))
    k.save("photo_frame.png")
    k = Canvas(46, 104)
    k.fill(segment(23, 8, 23, 86, 8), GREY)
    k.fill(polygon([(6, 70), (40, 70), (23, 98)]), GREY)
    k.save("refresh_arrow.png")


if __name__ == "__main__":
    main()
