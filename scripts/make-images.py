#!/usr/bin/env python3
"""Draws the program's images into resources/images/.

AppIcon.png (512 px) and AppIcon.icns (128, 256 and 512 px), icon-info.png and
icon-warning.png (128 px) and the wait animation loading.gif (64 px, looping).
Shapes are signed distance fields: a pixel's coverage is how far its centre lies
inside the edge, which smooths every edge over one pixel. Python 3 standard
library only; run it again after a change: scripts/make-images.py [folder]
"""

import math
import os
import struct
import sys
import zlib


# ---------------------------------------------------------------- geometry

def clamp(value, low=0.0, high=1.0):
    return low if value < low else high if value > high else value


def smoothstep(edge0, edge1, value):
    t = clamp((value - edge0) / (edge1 - edge0))
    return t * t * (3.0 - 2.0 * t)


def coverage(distance):
    """Share of a pixel covered by a shape whose edge lies `distance` px from its centre."""
    return clamp(0.5 - distance)


def sd_circle(x, y, cx, cy, radius):
    return math.hypot(x - cx, y - cy) - radius


def sd_round_rect(x, y, cx, cy, half_w, half_h, radius):
    qx = abs(x - cx) - half_w + radius
    qy = abs(y - cy) - half_h + radius
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def sd_capsule(x, y, ax, ay, bx, by, radius):
    px, py = x - ax, y - ay
    dx, dy = bx - ax, by - ay
    h = clamp((px * dx + py * dy) / (dx * dx + dy * dy))
    return math.hypot(px - dx * h, py - dy * h) - radius


def sd_polygon(x, y, points):
    """Exact signed distance to a simple polygon (negative inside)."""
    best = float("inf")
    sign = 1.0
    count = len(points)
    for i in range(count):
        ax, ay = points[i]
        bx, by = points[i - 1]
        ex, ey = bx - ax, by - ay
        wx, wy = x - ax, y - ay
        h = clamp((wx * ex + wy * ey) / (ex * ex + ey * ey))
        best = min(best, math.hypot(wx - ex * h, wy - ey * h))
        above = y >= ay
        below = y < by
        cross = ex * wy > ey * wx
        if (above and below and cross) or (not above and not below and not cross):
            sign = -sign
    return sign * best


# ---------------------------------------------------------------- canvas

class Canvas:
    """Premultiplied RGBA in floats, painted with 'source over'."""

    def __init__(self, width, height):
        self.width = width
        self.height = height
        self.pixels = [0.0] * (width * height * 4)

    def paint(self, alpha_at, color_at, box=None):
        """alpha_at(x, y) gives 0..1 at a pixel centre; color_at(x, y) an (r, g, b) in 0..1."""
        x0, y0, x1, y1 = box or (0, 0, self.width, self.height)
        x0, y0 = max(0, int(x0)), max(0, int(y0))
        x1, y1 = min(self.width, int(math.ceil(x1))), min(self.height, int(math.ceil(y1)))
        px = self.pixels
        for j in range(y0, y1):
            cy = j + 0.5
            row = j * self.width
            for i in range(x0, x1):
                cx = i + 0.5
                alpha = alpha_at(cx, cy)
                if alpha <= 0.0:
                    continue
                r, g, b = color_at(cx, cy)
                k = (row + i) * 4
                keep = 1.0 - alpha
                px[k] = r * alpha + px[k] * keep
                px[k + 1] = g * alpha + px[k + 1] * keep
                px[k + 2] = b * alpha + px[k + 2] * keep
                px[k + 3] = alpha + px[k + 3] * keep

    def shape(self, sdf, color_at, opacity=1.0, box=None):
        self.paint(lambda x, y: opacity * coverage(sdf(x, y)), color_at, box)

    def shadow(self, sdf, blur, opacity, color=(0.0, 0.0, 0.0), box=None):
        """A soft copy of a shape: its edge fades over `blur` px on either side."""
        self.paint(lambda x, y: opacity * (1.0 - smoothstep(-blur, blur, sdf(x, y))),
                   lambda x, y: color, box)

    def rgba_bytes(self):
        out = bytearray(self.width * self.height * 4)
        px = self.pixels
        for k in range(0, len(px), 4):
            alpha = px[k + 3]
            if alpha > 0.0:
                out[k] = int(round(clamp(px[k] / alpha) * 255))
                out[k + 1] = int(round(clamp(px[k + 1] / alpha) * 255))
                out[k + 2] = int(round(clamp(px[k + 2] / alpha) * 255))
                out[k + 3] = int(round(clamp(alpha) * 255))
        return bytes(out)


def rgb(hex_color):
    value = int(hex_color.lstrip("#"), 16)
    return ((value >> 16) / 255.0, ((value >> 8) & 255) / 255.0, (value & 255) / 255.0)


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def vertical_gradient(top_color, bottom_color, top, bottom):
    def color_at(x, y):
        return mix(top_color, bottom_color, clamp((y - top) / (bottom - top)))
    return color_at


def solid(color):
    return lambda x, y: color


# ---------------------------------------------------------------- PNG

def png_bytes(width, height, rgba):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    stride = width * 4
    raw = bytearray()
    previous = bytes(stride)
    for y in range(height):
        line = rgba[y * stride:(y + 1) * stride]
        # "Up" filtering: smooth gradients compress far better than raw rows.
        raw.append(2)
        raw.extend((line[i] - previous[i]) & 0xFF for i in range(stride))
        previous = line
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


# ---------------------------------------------------------------- GIF

def lzw_encode(indices, min_code_size=8):
    """GIF's variable-length LZW, codes packed from the least significant bit."""
    clear = 1 << min_code_size
    end = clear + 1
    out = bytearray()
    state = {"bits": 0, "count": 0}

    def emit(code, size):
        state["bits"] |= code << state["count"]
        state["count"] += size
        while state["count"] >= 8:
            out.append(state["bits"] & 0xFF)
            state["bits"] >>= 8
            state["count"] -= 8

    def reset():
        return {bytes([i]): i for i in range(clear)}, end + 1, min_code_size + 1

    table, next_code, size = reset()
    emit(clear, size)
    word = b""
    for value in indices:
        candidate = word + bytes([value])
        if candidate in table:
            word = candidate
            continue
        emit(table[word], size)
        if next_code < 4096:
            table[candidate] = next_code
            # The reader adds its entry one code later, so it widens after this code.
            if next_code == (1 << size) and size < 12:
                size += 1
            next_code += 1
        else:
            emit(clear, size)
            table, next_code, size = reset()
        word = bytes([value])
    if word:
        emit(table[word], size)
    emit(end, size)
    if state["count"]:
        out.append(state["bits"] & 0xFF)
    return bytes(out)


def gif_bytes(width, height, palette, frames, delay_cs):
    """frames: lists of palette indices; index 0 is transparent; loops forever."""
    def sub_blocks(data):
        blocks = bytearray()
        for start in range(0, len(data), 255):
            piece = data[start:start + 255]
            blocks.append(len(piece))
            blocks.extend(piece)
        blocks.append(0)
        return bytes(blocks)

    table = bytearray()
    for r, g, b in palette:
        table.extend((r, g, b))
    table.extend(bytes(256 * 3 - len(table)))

    out = bytearray(b"GIF89a")
    out += struct.pack("<HHBBB", width, height, 0xF7, 0, 0)
    out += table
    out += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01" + struct.pack("<H", 0) + b"\x00"
    for frame in frames:
        # Each frame replaces the last whole: restore to background, index 0 transparent.
        out += b"\x21\xF9\x04" + struct.pack("<BHBB", (2 << 2) | 1, delay_cs, 0, 0)
        out += b"\x2C" + struct.pack("<HHHHB", 0, 0, width, height, 0)
        out.append(8)
        out += sub_blocks(lzw_encode(frame))
    out += b"\x3B"
    return bytes(out)


# ---------------------------------------------------------------- icns

def icns_bytes(pngs):
    """pngs: (type, PNG data) pairs, e.g. (b'ic07', 128 px)."""
    body = b"".join(kind + struct.pack(">I", len(data) + 8) + data for kind, data in pngs)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


# ---------------------------------------------------------------- the images

def app_icon(size):
    """A rounded square in blue to indigo with a white check whose long stroke ends in an arrow."""
    s = size / 512.0
    canvas = Canvas(size, size)
    centre, half, radius = 256 * s, 206 * s, 92 * s

    def body(x, y):
        return sd_round_rect(x, y, centre, centre, half, half, radius)

    canvas.shadow(lambda x, y: body(x, y - 10 * s), 16 * s, 0.38)
    canvas.shape(body, vertical_gradient(rgb("#4fb3ff"), rgb("#3b3fd4"), 50 * s, 462 * s))
    # A soft light on the upper half, as if lit from above.
    canvas.paint(lambda x, y: coverage(body(x, y)) * 0.16 * (1.0 - smoothstep(60 * s, 300 * s, y)),
                 solid((1.0, 1.0, 1.0)))

    ax, ay = 150 * s, 268 * s
    bx, by = 226 * s, 344 * s
    cx, cy = 338 * s, 192 * s
    stroke = 24 * s
    length = math.hypot(cx - bx, cy - by)
    ux, uy = (cx - bx) / length, (cy - by) / length
    nx, ny = -uy, ux
    head_length, head_half = 74 * s, 58 * s
    tip = (cx + ux * head_length * 0.62, cy + uy * head_length * 0.62)
    base = (cx - ux * head_length * 0.38, cy - uy * head_length * 0.38)
    head = [tip, (base[0] + nx * head_half, base[1] + ny * head_half),
            (base[0] - nx * head_half, base[1] - ny * head_half)]
    # The shaft stops inside the head so that the head's corners stay sharp where they meet.
    shaft_end = (cx - ux * 10 * s, cy - uy * 10 * s)
    corner = 7 * s

    def glyph(x, y):
        return min(sd_capsule(x, y, ax, ay, bx, by, stroke),
                   sd_capsule(x, y, bx, by, shaft_end[0], shaft_end[1], stroke),
                   sd_polygon(x, y, head) - corner)

    box = (90 * s, 90 * s, 430 * s, 420 * s)
    canvas.shadow(lambda x, y: glyph(x, y - 9 * s), 10 * s, 0.28, rgb("#1b1f7a"), box)
    canvas.shape(glyph, solid((1.0, 1.0, 1.0)), box=box)
    return canvas


def info_icon(size=128):
    """A blue disc with a white 'i'."""
    s = size / 128.0
    canvas = Canvas(size, size)
    c, r = 64 * s, 58 * s

    def disc(x, y):
        return sd_circle(x, y, c, c, r)

    canvas.shadow(lambda x, y: disc(x, y - 2 * s), 3 * s, 0.25)
    canvas.shape(disc, vertical_gradient(rgb("#5cb6ff"), rgb("#1f6fe0"), 6 * s, 122 * s))
    # A darker rim keeps the disc's edge clear on a white background.
    canvas.shape(lambda x, y: abs(disc(x, y) + 0.9 * s) - 0.9 * s, solid(rgb("#1a5cc0")), 0.5)
    canvas.shape(lambda x, y: min(sd_circle(x, y, c, 35 * s, 9 * s),
                                  sd_round_rect(x, y, c, 77 * s, 8.5 * s, 24 * s, 5 * s)),
                 solid((1.0, 1.0, 1.0)))
    return canvas


def warning_icon(size=128):
    """An amber triangle with rounded corners and a dark '!'."""
    s = size / 128.0
    canvas = Canvas(size, size)
    corner = 11 * s
    # The corners are rounded by growing a smaller triangle by `corner`.
    outer = [(64 * s, 8 * s), (124 * s, 116 * s), (4 * s, 116 * s)]
    cx = sum(p[0] for p in outer) / 3.0
    cy = sum(p[1] for p in outer) / 3.0
    inradius = 31.0 * s
    shrink = (inradius - corner) / inradius
    inner = [(cx + (px - cx) * shrink, cy + (py - cy) * shrink) for px, py in outer]

    def triangle(x, y):
        return sd_polygon(x, y, inner) - corner

    canvas.shadow(lambda x, y: triangle(x, y - 2 * s), 3 * s, 0.25)
    canvas.shape(triangle, vertical_gradient(rgb("#ffd45c"), rgb("#f5a00f"), 8 * s, 116 * s))
    canvas.shape(lambda x, y: abs(triangle(x, y) + 0.9 * s) - 0.9 * s, solid(rgb("#c77d00")), 0.55)

    ink = solid(rgb("#3b2600"))

    def stem(x, y):
        # Narrower at the foot, like a written exclamation mark.
        t = clamp((y - 44 * s) / (40 * s))
        return sd_capsule(x, y, 64 * s, 46 * s, 64 * s, 80 * s, (8.0 - 2.5 * t) * s)

    canvas.shape(lambda x, y: min(stem(x, y), sd_circle(x, y, 64 * s, 97 * s, 7.5 * s)), ink)
    return canvas


def spinner_frames(size=64, count=12):
    """Twelve dots on a ring; the brightest moves on by one dot per frame, the others fade behind it."""
    background = rgb("#ececec")
    dot = rgb("#2f74d8")
    levels = 254
    # Index 0 is transparent; index i mixes the dialog's grey and the dot colour by (i-1)/levels.
    palette = [(0, 0, 0)] + [tuple(int(round(v * 255)) for v in mix(background, dot, i / levels))
                             for i in range(levels + 1)]
    centre, ring = size / 2.0, size * 0.34
    frames = []
    for frame in range(count):
        canvas = Canvas(size, size)
        for position in range(count):
            age = (frame - position) % count
            fade = 1.0 - age / float(count)
            angle = -math.pi / 2 + 2 * math.pi * position / count
            x = centre + ring * math.cos(angle)
            y = centre + ring * math.sin(angle)
            radius = size * (0.045 + 0.03 * fade)
            canvas.shape(lambda px, py, x=x, y=y, radius=radius: sd_circle(px, py, x, y, radius),
                         solid((1.0, 1.0, 1.0)), 0.12 + 0.88 * fade ** 1.5,
                         (x - radius - 2, y - radius - 2, x + radius + 2, y + radius + 2))
        # The canvas holds only how much of the dot colour each pixel takes.
        indices = []
        for k in range(0, len(canvas.pixels), 4):
            amount = canvas.pixels[k + 3]
            indices.append(0 if amount < 0.5 / levels else 1 + int(round(amount * levels)))
        frames.append(indices)
    return palette, frames


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "resources", "images")
    os.makedirs(folder, exist_ok=True)

    def write(name, data):
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)
        print("%-18s %7d bytes" % (name, len(data)))

    def png_of(canvas):
        return png_bytes(canvas.width, canvas.height, canvas.rgba_bytes())

    icons = {size: png_of(app_icon(size)) for size in (128, 256, 512)}
    write("AppIcon.png", icons[512])
    write("AppIcon.icns", icns_bytes([(b"ic07", icons[128]), (b"ic08", icons[256]),
                                      (b"ic09", icons[512])]))
    write("icon-info.png", png_of(info_icon()))
    write("icon-warning.png", png_of(warning_icon()))
    palette, frames = spinner_frames()
    write("loading.gif", gif_bytes(64, 64, palette, frames, 8))


if __name__ == "__main__":
    main()
