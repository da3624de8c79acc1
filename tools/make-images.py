#!/usr/bin/env python3
"""Draws the login logo and the tray icon and writes them as XPM sources into login/gui.

Developer tool only; the build uses the generated files. Needs ImageMagick's convert and the
DejaVu fonts. Run from anywhere: python3 tools/make-images.py
"""

import os
import subprocess
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "login", "gui")

# XPM knows only fully transparent pixels, so soft edges are blended toward a light neutral
# that sits well on the usual light dialog backgrounds.
EDGE = (244, 244, 242)
# Pixels fainter than this are left transparent.
ALPHA_CUT = 24
MAX_COLOURS = 4000
# Two characters per pixel; no quote, backslash or '?' (which could form trigraphs).
CODE_CHARS = "".join(chr(c) for c in range(32, 127) if chr(c) not in "\"\\?")

BLUE = "#1F4FB0"
TEAL = "#12A89E"
NAVY = "#18284A"
SLATE = "#5B6B80"

SCALE = 4
WIDTH, HEIGHT = 400, 100


def run(*args):
    subprocess.run(["convert", *args], check=True)


def draw_logo(path):
    """Renders the logo at four times its size and scales it down for smooth edges."""
    s = SCALE
    w, h = WIDTH * s, HEIGHT * s
    box = 88 * s
    radius = 20 * s
    with tempfile.TemporaryDirectory() as tmp:
        emblem = os.path.join(tmp, "emblem.png")
        # Rounded square with a diagonal blue-to-teal gradient and a white "M" drawn as one
        # stroke with rounded joins.
        run("-size", f"{box}x{box}", "-define", "gradient:angle=135",
            f"gradient:{BLUE}-{TEAL}",
            "(", "-size", f"{box}x{box}", "xc:none", "-fill", "white",
            "-draw", f"roundrectangle 0,0 {box - 1},{box - 1} {radius},{radius}", ")",
            "-alpha", "off", "-compose", "CopyOpacity", "-composite",
            "-fill", "none", "-stroke", "white", "-strokewidth", str(10 * s),
            "-draw", "stroke-linecap round stroke-linejoin round "
            f"polyline {24 * s},{66 * s} {24 * s},{24 * s} {44 * s},{50 * s} "
            f"{64 * s},{24 * s} {64 * s},{66 * s}",
            emblem)
        big = os.path.join(tmp, "big.png")
        text_x = 106 * s
        run("-size", f"{w}x{h}", "xc:none",
            emblem, "-geometry", f"+{6 * s}+{6 * s}", "-compose", "Over", "-composite",
            "-font", "DejaVu-Sans-Bold", "-pointsize", str(46 * s), "-fill", NAVY,
            "-kerning", str(-1 * s), "-annotate", f"+{text_x}+{58 * s}", "Morvana",
            "-font", "DejaVu-Sans", "-pointsize", str(15 * s), "-fill", SLATE,
            "-kerning", str(3 * s), "-annotate", f"+{text_x + 2 * s}+{84 * s}", "ANMELDUNG",
            "-stroke", TEAL, "-strokewidth", str(2 * s),
            "-draw", f"line {text_x + 2 * s},{68 * s} {text_x + 38 * s},{68 * s}",
            big)
        run(big, "-filter", "Lanczos", "-resize", f"{WIDTH}x{HEIGHT}", "-depth", "8",
            f"rgba:{path}")


def read_rgba(path):
    with open(path, "rb") as f:
        data = f.read()
    return [tuple(data[i:i + 4]) for i in range(0, len(data), 4)]


def flatten(pixels):
    """Transparent or opaque-on-edge colour per pixel; None stands for transparent."""
    out = []
    for r, g, b, a in pixels:
        if a < ALPHA_CUT:
            out.append(None)
            continue
        k = a / 255.0
        out.append(tuple(round(c * k + e * (1 - k)) for c, e in zip((r, g, b), EDGE)))
    return out


def reduce_colours(pixels, limit):
    """Coarsens the channels step by step until the picture has at most limit colours."""
    step = 1
    while True:
        reduced = [None if p is None else
                   tuple(min(255, (c // step) * step + step // 2) for c in p) for p in pixels]
        if len({p for p in reduced if p is not None}) <= limit:
            return reduced
        step += 1


def write_xpm(path, name, width, height, pixels, chars_per_pixel, codes):
    colours = sorted({p for p in pixels if p is not None})
    table = {None: codes[0]}
    for i, colour in enumerate(colours, start=1):
        table[colour] = codes[i]
    lines = [f"{width} {height} {len(table)} {chars_per_pixel}"]
    lines.append(f"{codes[0]} c None")
    for colour in colours:
        lines.append("{} c #{:02X}{:02X}{:02X}".format(table[colour], *colour))
    for y in range(height):
        lines.append("".join(table[p] for p in pixels[y * width:(y + 1) * width]))
    body = ",\n".join(f'"{line}"' for line in lines)
    with open(path, "w") as f:
        f.write(f"/* XPM */\nstatic const char* const {name}[] = {{\n{body}}};\n")


def make_logo():
    with tempfile.TemporaryDirectory() as tmp:
        raw = os.path.join(tmp, "logo.rgba")
        draw_logo(raw)
        pixels = reduce_colours(flatten(read_rgba(raw)), MAX_COLOURS)
    codes = [a + b for a in CODE_CHARS for b in CODE_CHARS]
    write_xpm(os.path.join(OUT, "morvana_login.xpm"), "morvana_login_xpm", WIDTH, HEIGHT,
              pixels, 2, codes)


# The tray icon is drawn pixel by pixel: at 16 x 16 a hand-placed "M" stays sharp.
TRAY_PALETTE = {
    " ": None,
    ".": (150, 182, 204),
    "b": (31, 79, 176),
    "m": (25, 124, 168),
    "t": (18, 168, 158),
    "w": (255, 255, 255),
}
TRAY = [
    " .bbbbbbbbbbbb. ",
    ".bbbbbbbbbbbbbb.",
    "bbbbbbbbbbbbbbbb",
    "bbbwwbbbbbbwwbbb",
    "bbbwwwbbbbwwwbbb",
    "bbbwwwwbbwwwwbbb",
    "mmmwwmwwwwmwwmmm",
    "mmmwwmmwwmmwwmmm",
    "mmmwwmmmmmmwwmmm",
    "mmmwwmmmmmmwwmmm",
    "tttwwttttttwwttt",
    "tttwwttttttwwttt",
    "tttwwttttttwwttt",
    "tttttttttttttttt",
    ".tttttttttttttt.",
    " .tttttttttttt. ",
]


def make_tray():
    lines = [f"16 16 {len(TRAY_PALETTE)} 1"]
    for code, colour in TRAY_PALETTE.items():
        value = "None" if colour is None else "#{:02X}{:02X}{:02X}".format(*colour)
        lines.append(f"{code} c {value}")
    lines.extend(TRAY)
    body = ",\n".join(f'"{line}"' for line in lines)
    with open(os.path.join(OUT, "morvana_tray.xpm"), "w") as f:
        f.write(f"/* XPM */\nstatic const char* const morvana_tray_xpm[] = {{\n{body}}};\n")


if __name__ == "__main__":
    make_logo()
    make_tray()
