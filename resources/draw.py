#!/usr/bin/env python3
"""Draws the window's pictures: the icon, the background and the title-bar
buttons. Needs ImageMagick's `convert` (Debian: imagemagick) and Python 3's
standard library only. The outputs are committed; run this again only to
change a picture:

    python3 resources/draw.py

The icon is assembled here rather than by ImageMagick so that its nine images
have exactly the depths asked for: 48, 32, 24 and 16 px with a 256-colour
palette, and 256 (PNG-compressed), 48, 32, 24 and 16 px with alpha.
"""

import math
import os
import struct
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CONVERT = os.environ.get("CONVERT", "convert")


def convert(*args):
    subprocess.run([CONVERT, *args], check=True)


def raw(path, size, mode):
    """The picture at `path` scaled to size x size, as raw bytes of `mode` (rgba or rgb)."""
    out = subprocess.run([CONVERT, path, "-resize", f"{size}x{size}!", "-depth", "8", f"{mode}:-"],
                         check=True, capture_output=True).stdout
    assert len(out) == size * size * len(mode)
    return out


# ---- the microphone, shared by the icon and the background ------------------

def microphone(cx, cy, s, body, grille, stand):
    """Draw primitives of a studio microphone centred at (cx, cy), `s` its scale
    (the head is s wide), in the three given colours."""
    w = s / 2
    head_top, head_bottom = cy - 1.25 * s, cy + 0.25 * s
    prims = [
        # The holder: a U around the lower head, the stem and the foot.
        f"fill none stroke {stand} stroke-width {0.09 * s:.1f} stroke-linejoin round "
        f"path 'M {cx - w - 0.2 * s:.1f},{cy - 0.25 * s:.1f} "
        f"A {w + 0.2 * s:.1f},{w + 0.2 * s:.1f} 0 0,0 {cx + w + 0.2 * s:.1f},{cy - 0.25 * s:.1f}'",
        f"stroke {stand} stroke-width {0.09 * s:.1f} "
        f"line {cx:.1f},{cy + 0.45 * s:.1f} {cx:.1f},{cy + 0.8 * s:.1f}",
        f"stroke {stand} stroke-width {0.1 * s:.1f} stroke-linecap round "
        f"line {cx - 0.4 * s:.1f},{cy + 0.82 * s:.1f} {cx + 0.4 * s:.1f},{cy + 0.82 * s:.1f}",
        # The head: a capsule with a grille of three bars.
        f"stroke none fill {body} "
        f"roundrectangle {cx - w:.1f},{head_top:.1f} {cx + w:.1f},{head_bottom:.1f} {w:.1f},{w:.1f}",
    ]
    for i in range(3):
        y = head_top + (0.35 + 0.2 * i) * s
        prims.append(f"stroke {grille} stroke-width {0.06 * s:.1f} stroke-linecap round "
                     f"line {cx - 0.28 * s:.1f},{y:.1f} {cx + 0.28 * s:.1f},{y:.1f}")
    return prims


def note(x, y, s, colour):
    """A quaver: its head's centre at (x, y), `s` the head's width."""
    return [
        f"stroke none fill {colour} ellipse {x:.1f},{y:.1f} {s / 2:.1f},{s * 0.36:.1f} 0,360",
        f"stroke {colour} stroke-width {s * 0.14:.1f} "
        f"line {x + s * 0.44:.1f},{y:.1f} {x + s * 0.44:.1f},{y - s * 2.1:.1f}",
        f"stroke none fill {colour} path 'M {x + s * 0.37:.1f},{y - s * 2.1:.1f} "
        f"C {x + s * 0.9:.1f},{y - s * 1.8:.1f} {x + s * 1.3:.1f},{y - s * 1.5:.1f} {x + s * 1.0:.1f},{y - s * 0.9:.1f} "
        f"C {x + s * 1.1:.1f},{y - s * 1.4:.1f} {x + s * 0.8:.1f},{y - s * 1.6:.1f} {x + s * 0.44:.1f},{y - s * 1.6:.1f} Z'",
    ]


def draw_args(prims):
    args = []
    for p in prims:
        args += ["-draw", p]
    return args


# ---- the icon -----------------------------------------------------------------

def draw_icon_master(path):
    """The 256 px master: a rounded tile with a warm gradient, a white microphone
    and a note."""
    size = 256
    with tempfile.TemporaryDirectory() as tmp:
        tile = os.path.join(tmp, "tile.png")
        mask = os.path.join(tmp, "mask.png")
        convert("-size", f"{size}x{size}", "-define", "gradient:angle=135",
                "gradient:#ff7a59-#8e3bd1", tile)
        convert("-size", f"{size}x{size}", "xc:none", "-fill", "white",
                "-draw", f"roundrectangle 8,8 {size - 9},{size - 9} 52,52", mask)
        prims = microphone(118, 150, 84, "white", "#b04a8f", "#fff2e8")
        prims += note(196, 100, 34, "#fff2e8")
        # The gradient has no alpha channel of its own: without one the
        # rounded mask would be lost and the corners drawn opaque black.
        convert(tile, "-alpha", "set", mask, "-compose", "DstIn", "-composite", "-compose", "Over",
                "-fill", "none", "-stroke", "#ffffff40", "-strokewidth", "4",
                "-draw", f"roundrectangle 10,10 {size - 11},{size - 11} 50,50",
                *draw_args(prims), path)


def dib(size, bits, rgba, rgb_quantised=None):
    """An icon image in the device-independent form: header, palette (8 bpp),
    colour rows bottom-up, then the 1 bpp transparency mask bottom-up."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bits, 0, 0, 0, 0, 0, 0)
    alpha = [rgba[i * 4 + 3] for i in range(size * size)]
    rows = []
    palette = b""
    if bits == 32:
        for y in range(size):
            row = bytearray()
            for x in range(size):
                r, g, b, a = rgba[(y * size + x) * 4:(y * size + x) * 4 + 4]
                row += bytes((b, g, r, a))
            rows.append(bytes(row))
    else:
        colours = {}
        indices = []
        for i in range(size * size):
            if alpha[i] < 128:
                indices.append(0)
                continue
            c = rgb_quantised[i * 3:i * 3 + 3]
            if c not in colours:
                colours[c] = len(colours) + 1  # index 0 is the transparent black
            indices.append(colours[c])
        assert len(colours) <= 255
        entries = [b"\0\0\0\0"] * 256
        for c, index in colours.items():
            entries[index] = bytes((c[2], c[1], c[0], 0))
        palette = b"".join(entries)
        stride = (size + 3) & ~3
        for y in range(size):
            row = bytes(indices[y * size:(y + 1) * size])
            rows.append(row + b"\0" * (stride - size))
    mask_stride = ((size + 31) // 32) * 4
    mask_rows = []
    for y in range(size):
        row = bytearray(mask_stride)
        for x in range(size):
            if alpha[y * size + x] < 128:
                row[x // 8] |= 0x80 >> (x % 8)
        mask_rows.append(bytes(row))
    return header + palette + b"".join(reversed(rows)) + b"".join(reversed(mask_rows))


def write_icon(master, path):
    images = []  # (size, bits, data)
    with tempfile.TemporaryDirectory() as tmp:
        for size in (48, 32, 24, 16):
            small = os.path.join(tmp, f"{size}.png")
            convert(master, "-resize", f"{size}x{size}", small)
            rgba = raw(small, size, "rgba")
            quantised = subprocess.run(
                [CONVERT, small, "-background", "black", "-alpha", "remove", "+dither", "-colors", "255",
                 "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout
            images.append((size, 8, dib(size, 8, rgba, quantised)))
        png256 = os.path.join(tmp, "256.png")
        convert(master, "-depth", "8", "-define", "png:color-type=6", png256)
        with open(png256, "rb") as f:
            images.append((256, 32, f.read()))
        for size in (48, 32, 24, 16):
            small = os.path.join(tmp, f"{size}.png")
            images.append((size, 32, dib(size, 32, raw(small, size, "rgba"))))
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = len(directory) + 16 * len(images)
    body = b""
    for size, bits, data in images:
        directory += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, bits, len(data), offset + len(body))
        body += data
    with open(path, "wb") as f:
        f.write(directory + body)


# ---- the background -----------------------------------------------------------------

def draw_background(path):
    """829 x 594: a night-blue stage with soft lights, sound waves, notes and a
    microphone, darker at the top where the title bar lies."""
    w, h = 829, 594
    prims = []
    # Soft round lights.
    for x, y, r, c in ((120, 150, 90, "#ff7a5922"), (690, 120, 120, "#8e3bd133"), (560, 420, 150, "#3bb5d122"),
                       (250, 480, 110, "#ff7a5918"), (780, 520, 80, "#ffd16633")):
        prims.append(f"stroke none fill {c} circle {x},{y} {x + r},{y}")
    # Three sound waves across the middle.
    for i, (amp, c) in enumerate(((34, "#ffffff30"), (24, "#ff9a7a48"), (14, "#b48cff58"))):
        pts = [f"{x},{300 + i * 10 + amp * math.sin(x / (46.0 + 9 * i) + i):.1f}" for x in range(0, w + 10, 6)]
        prims.append(f"fill none stroke {c} stroke-width 3 stroke-linejoin round path 'M {' L '.join(pts)}'")
    prims += microphone(700, 330, 110, "#ffffffb0", "#5a2b86", "#ffffff80")
    prims += note(560, 250, 30, "#ffd166a0")
    prims += note(620, 170, 22, "#ff9a7aa0")
    prims += note(90, 330, 26, "#b48cffa0")
    convert("-size", f"{w}x{h}", "gradient:#1b2350-#3a1d5c", *draw_args(prims),
            "-fill", "#00000055", "-draw", f"rectangle 0,0 {w},64",
            "-fill", "#ffffff30", "-draw", f"rectangle 0,63 {w},65",
            "-strip", "-colorspace", "sRGB", "-type", "TrueColor", "-interlace", "none",
            "-sampling-factor", "2x2,1x1,1x1", "-quality", "90", path)


# ---- the title-bar buttons ------------------------------------------------------------

def draw_buttons(folder):
    os.makedirs(folder, exist_ok=True)
    glyphs = {
        "minimise": ["line 10,19 20,19"],
        "maximise": ["rectangle 10,10 20,20"],
        "close": ["line 10,10 20,20", "line 20,10 10,20"],
    }
    for name, lines in glyphs.items():
        for state in ("normal", "hover", "pressed", "disabled"):
            back = {"normal": "none", "hover": "#ffffff38", "pressed": "#00000050", "disabled": "none"}[state]
            if name == "close" and state in ("hover", "pressed"):
                back = {"hover": "#e0434be0", "pressed": "#a82830f0"}[state]
            ink = "#7f7f8a" if state == "disabled" else "white"
            shift = 1 if state == "pressed" else 0
            args = ["-size", "30x30", "xc:none", "-fill", back, "-stroke", "none",
                    "-draw", "roundrectangle 1,1 28,28 5,5", "-fill", "none", "-stroke", ink,
                    "-strokewidth", "2"]
            for line in lines:
                args += ["-draw", f"translate {shift},{shift} {line}"]
            convert(*args, "-define", "png:color-type=6", os.path.join(folder, f"{name}_{state}.png"))


def main():
    with tempfile.TemporaryDirectory() as tmp:
        master = os.path.join(tmp, "icon256.png")
        draw_icon_master(master)
        write_icon(master, os.path.join(HERE, "melquin.ico"))
    draw_background(os.path.join(HERE, "background.jpg"))
    draw_buttons(os.path.join(HERE, "titlebar"))


if __name__ == "__main__":
    main()
