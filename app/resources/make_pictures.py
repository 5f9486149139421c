#!/usr/bin/env python3
"""Writes the application's pictures (app/resources/*.svg).

The pictures are generated so that the drawer pieces share one geometry with
the composition rules of the drawer panel (open drawers of the six-drawer bank
at x = 26 + 27k, y = 183 + 26 row + 4k; rows of the fifteen-drawer bank 34
pixels apart, drawers 36 apart with a slope of one in six) and so that every
icon uses the same palette and outline. Run it after changing the geometry:

    python3 app/resources/make_pictures.py
"""

from pathlib import Path

OUT = "#263238"        # outlines
BODY = "#8a949c"       # cabinet
BODY_DARK = "#6b757d"  # cabinet side, recesses
FRONT = "#e3e8ec"      # closed drawer fronts
CAVITY = "#37474f"     # the opening behind an open drawer
INTERIOR = "#f4d47c"   # inside of an open drawer
BLUE = "#2f6db5"       # accent: open drawer fronts, icons
LIGHT_BLUE = "#9cc3ea"
GREEN = "#228b22"
AMBER = "#b8860b"
RED = "#dc143c"
GREY = "#8a949c"
WHITE = "#ffffff"

HERE = Path(__file__).resolve().parent


def svg(width, height, body):
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
            f'viewBox="0 0 {width} {height}">\n{body}</svg>\n')


def poly(points, fill, stroke=OUT, width=1.0, extra=""):
    pts = " ".join(f"{x:.2f},{y:.2f}" for x, y in points)
    return (f'  <polygon points="{pts}" fill="{fill}" stroke="{stroke}" stroke-width="{width}" '
            f'stroke-linejoin="round"{extra}/>\n')


def line(x1, y1, x2, y2, stroke=OUT, width=1.0):
    return (f'  <line x1="{x1:.2f}" y1="{y1:.2f}" x2="{x2:.2f}" y2="{y2:.2f}" stroke="{stroke}" '
            f'stroke-width="{width}" stroke-linecap="round"/>\n')


def rect(x, y, w, h, fill, stroke=OUT, width=1.0, r=0):
    return (f'  <rect x="{x}" y="{y}" width="{w}" height="{h}" rx="{r}" fill="{fill}" '
            f'stroke="{stroke}" stroke-width="{width}"/>\n')


def circle(cx, cy, r, fill, stroke=OUT, width=1.0):
    return f'  <circle cx="{cx}" cy="{cy}" r="{r}" fill="{fill}" stroke="{stroke}" stroke-width="{width}"/>\n'


def path(d, fill="none", stroke=OUT, width=1.0):
    return (f'  <path d="{d}" fill="{fill}" stroke="{stroke}" stroke-width="{width}" '
            f'stroke-linecap="round" stroke-linejoin="round"/>\n')


def front(x, y, w, h, slope, fill, handle=OUT):
    """A drawer front: a parallelogram falling to the right, with its handle."""
    drop = w * slope
    body = poly([(x, y), (x + w, y + drop), (x + w, y + drop + h), (x, y + h)], fill)
    hy = y + h * 0.45 + drop / 2
    hw = min(10.0, w * 0.4)
    cx = x + w / 2
    body += line(cx - hw / 2, hy - hw / 2 * slope, cx + hw / 2, hy + hw / 2 * slope, handle, 1.6)
    return body


def open_drawer(x, y, w, h, slope, pull):
    """An open drawer at the place of a closed front: the dark opening, the
    drawer's inside and its front pulled `pull` pixels towards the viewer."""
    drop = w * slope
    body = poly([(x, y), (x + w, y + drop), (x + w, y + drop + h), (x, y + h)], CAVITY)
    body += poly([(x, y), (x + w, y + drop), (x + w, y + drop + pull), (x, y + pull)], INTERIOR)
    body += front(x, y + pull, w, h, slope, BLUE, WHITE)
    return body


def write(name, width, height, body):
    (HERE / name).write_text(svg(width, height, body))


# ---------------------------------------------------------------- icons (16 px)

def battery_h(fill_fraction, fill, outline=OUT):
    body = rect(1.5, 4.5, 12, 7, WHITE, outline, 1, 1)
    body += rect(13.5, 6.5, 1.5, 3, outline, outline, 0.5)
    if fill_fraction > 0:
        body += rect(3, 6, round(9 * fill_fraction, 2), 4, fill, "none", 0)
    return body


def icons():
    write("128-application.svg", 16, 16,
          rect(0.5, 0.5, 15, 15, BLUE, OUT, 1, 3)
          + rect(4, 2.5, 8, 5, LIGHT_BLUE, WHITE, 1, 0.5)
          + line(8, 7.5, 8, 11, WHITE, 1.5) + line(4.5, 11, 11.5, 11, WHITE, 1.5)
          + circle(5.5, 13, 1.2, WHITE, WHITE, 0.5) + circle(10.5, 13, 1.2, WHITE, WHITE, 0.5))
    # Tray: battery by charge state.
    write("231-tray-not-connected.svg", 16, 16, battery_h(0, GREY, GREY) + line(3, 13.5, 13, 2.5, RED, 1.6))
    write("232-tray-high.svg", 16, 16, battery_h(1.0, GREEN))
    write("234-tray-medium.svg", 16, 16, battery_h(0.55, AMBER))
    write("235-tray-low.svg", 16, 16, battery_h(0.25, RED))
    # Battery state.
    write("240-battery-good.svg", 16, 16, battery_h(1.0, GREEN))
    write("243-battery-replace.svg", 16, 16,
          battery_h(0.25, RED) + circle(11.5, 11.5, 3.8, RED, WHITE, 1) + line(11.5, 9.6, 11.5, 11.8, WHITE, 1.4)
          + circle(11.5, 13.4, 0.55, WHITE, WHITE, 0.3))
    write("246-battery-voltage.svg", 16, 16,
          battery_h(0, GREY) + line(4, 8, 7, 8, OUT, 1.3) + line(5.5, 6.5, 5.5, 9.5, OUT, 1.3) + line(9, 8, 12, 8, OUT, 1.3))
    write("247-current.svg", 16, 16,
          circle(8, 8, 6.5, WHITE) + path("M3.5 8 H12", "none", BLUE, 1.6) + path("M9.5 5.5 L12.5 8 L9.5 10.5", "none", BLUE, 1.6))
    write("251-charge.svg", 16, 16,
          battery_h(0.75, GREEN) + path("M8.8 3.5 L5.8 8.4 H8.2 L7.2 12.5 L10.2 7.4 H7.8 Z", AMBER, OUT, 0.8))
    write("252-input-voltage.svg", 16, 16,
          circle(8, 8, 6.5, WHITE) + path("M3.5 8 C5 4.5 6.5 4.5 8 8 S11 11.5 12.5 8", "none", BLUE, 1.6))
    write("253-load.svg", 16, 16,
          path("M2 12 A6 6 0 0 1 14 12 Z", WHITE, OUT, 1) + path("M3.3 9.2 A4.8 4.8 0 0 1 5.2 6.5", "none", GREEN, 1.6)
          + path("M6.5 5.5 A4.8 4.8 0 0 1 9.5 5.5", "none", AMBER, 1.6)
          + path("M10.8 6.5 A4.8 4.8 0 0 1 12.7 9.2", "none", RED, 1.6)
          + line(8, 12, 10.5, 7.5, OUT, 1.4) + circle(8, 12, 1, OUT))
    write("254-power-line.svg", 16, 16,
          rect(4.5, 3.5, 7, 6, GREEN, OUT, 1, 1) + line(6.5, 1, 6.5, 3.5, OUT, 1.4) + line(9.5, 1, 9.5, 3.5, OUT, 1.4)
          + path("M8 9.5 V12 C8 14 10 14.5 12.5 14.5", "none", OUT, 1.4))
    write("259-power-battery.svg", 16, 16, battery_h(0.6, AMBER))
    write("263-temperature.svg", 16, 16,
          path("M6.5 10 V3 A1.5 1.5 0 0 1 9.5 3 V10 A3 3 0 1 1 6.5 10 Z", WHITE, OUT, 1)
          + circle(8, 12.3, 1.8, RED, RED, 0.5) + line(8, 5, 8, 11, RED, 1.4))
    write("265-time-remaining.svg", 16, 16,
          circle(8, 8, 6.5, WHITE) + path("M8 4 V8 L11 9.5", "none", BLUE, 1.6) + circle(8, 8, 0.8, OUT))
    write("266-system-normal.svg", 16, 16, circle(8, 8, 6.5, GREEN) + path("M4.8 8.2 L7 10.4 L11.2 5.8", "none", WHITE, 1.8))
    write("268-system-fault.svg", 16, 16,
          poly([(8, 1.5), (15, 14), (1, 14)], RED) + line(8, 5.5, 8, 9.8, WHITE, 1.8) + circle(8, 12, 0.8, WHITE, WHITE, 0.4))
    write("276-drawer.svg", 16, 16,
          rect(1.5, 2.5, 13, 11, BODY) + rect(3, 4, 10, 3.5, FRONT, OUT, 0.8) + rect(3, 8.5, 10, 3.5, FRONT, OUT, 0.8)
          + line(6.5, 5.75, 9.5, 5.75, OUT, 1.2) + line(6.5, 10.25, 9.5, 10.25, OUT, 1.2))
    write("301-network.svg", 16, 16,
          circle(8, 8, 6.5, LIGHT_BLUE) + path("M8 1.5 C4.5 5 4.5 11 8 14.5 C11.5 11 11.5 5 8 1.5", "none", BLUE, 1)
          + line(1.5, 8, 14.5, 8, BLUE, 1) + path("M2.8 4.8 H13.2 M2.8 11.2 H13.2", "none", BLUE, 0.8))
    write("302-cart.svg", 16, 16,
          rect(3.5, 1.5, 9, 6, LIGHT_BLUE) + line(8, 7.5, 8, 11.5, OUT, 1.4) + rect(4, 9, 8, 2.5, BODY, OUT, 0.8)
          + line(3.5, 12.5, 12.5, 12.5, OUT, 1.4) + circle(4.5, 14, 1.2, OUT) + circle(11.5, 14, 1.2, OUT))


# ----------------------------------------------------------- six-drawer bank

SIX_W, SIX_H = 150, 272
SIX_SLOPE = 4 / 27
SIX_LEFT, SIX_RIGHT = 20, 112
SIX_TOP = 177


def six_y(x, y0):
    return y0 + (x - SIX_LEFT) * SIX_SLOPE


def six_cart():
    body = ""
    # Monitor on its arm, work surface, column.
    body += rect(35, 12, 80, 58, OUT, OUT, 1, 4) + rect(40, 17, 70, 48, LIGHT_BLUE, OUT, 1, 1)
    body += rect(70, 70, 10, 20, BODY_DARK)
    body += poly([(18, 92), (132, 92), (126, 104), (24, 104)], FRONT)
    body += rect(60, 104, 22, 70, BODY)
    # Cabinet front and side.
    top_r = six_y(SIX_RIGHT, SIX_TOP)
    bottom_l, bottom_r = SIX_TOP + 66, top_r + 66
    body += poly([(SIX_LEFT, SIX_TOP), (SIX_RIGHT, top_r), (SIX_RIGHT, bottom_r), (SIX_LEFT, bottom_l)], BODY)
    body += poly([(SIX_RIGHT, top_r), (SIX_RIGHT + 16, top_r - 12), (SIX_RIGHT + 16, bottom_r - 12), (SIX_RIGHT, bottom_r)], BODY_DARK)
    body += poly([(SIX_LEFT, SIX_TOP), (SIX_LEFT + 16, SIX_TOP - 12), (SIX_RIGHT + 16, top_r - 12), (SIX_RIGHT, top_r)], FRONT)
    # Wheels.
    body += circle(30, bottom_l + 9, 6, OUT) + circle(30, bottom_l + 9, 2, GREY)
    body += circle(SIX_RIGHT - 6, bottom_r + 9, 6, OUT) + circle(SIX_RIGHT - 6, bottom_r + 9, 2, GREY)
    return body


def six_row(row, count):
    """Closed fronts of a row at the places the open pictures are drawn."""
    y = 183 + 26 * row
    if count == 3:
        return "".join(front(26 + 27 * k + 1, y + 4 * k + 2, 25, 21, SIX_SLOPE, FRONT) for k in range(3))
    if count == 1:
        return front(27, y + 2, 79, 21, SIX_SLOPE, FRONT)
    # No second row: a plain panel.
    return poly([(27, y + 2), (106, y + 2 + 79 * SIX_SLOPE), (106, y + 23 + 79 * SIX_SLOPE), (27, y + 23)], BODY_DARK)


def six_bank():
    for first, second, name in [(1, 1, "287-six-bank-1-1"), (1, 3, "289-six-bank-1-3"), (1, 0, "286-six-bank-1"),
                                (3, 1, "290-six-bank-3-1"), (3, 3, "288-six-bank-3-3"), (3, 0, "284-six-bank-3")]:
        write(name + ".svg", SIX_W, SIX_H, six_cart() + six_row(0, first) + six_row(1, second))
    write("283-six-open-narrow.svg", 28, 40, open_drawer(1, 2, 25, 21, SIX_SLOPE, 10))
    write("285-six-open-wide.svg", 82, 48, open_drawer(1, 2, 79, 21, SIX_SLOPE, 10))
    write("291-drawer-fault.svg", 10, 20,
          circle(5, 14, 4.6, RED, WHITE, 1) + line(5, 11.6, 5, 14.6, WHITE, 1.5) + circle(5, 16.6, 0.6, WHITE, WHITE, 0.3))


# -------------------------------------------------------- fifteen-drawer bank

F_W, F_H = 124, 204
F_SLOPE = 1 / 6
F_FRONT_RIGHT = 108


def fifteen_bank():
    bottom_l = 5 * 34 + 2
    bottom_r = bottom_l + F_FRONT_RIGHT * F_SLOPE
    write("292-fifteen-base.svg", F_W, F_H,
          poly([(0, 0), (F_FRONT_RIGHT, F_FRONT_RIGHT * F_SLOPE), (F_FRONT_RIGHT, bottom_r), (0, bottom_l)], BODY))
    write("293-fifteen-frame.svg", F_W, F_H,
          poly([(F_FRONT_RIGHT, F_FRONT_RIGHT * F_SLOPE), (F_W - 2, 6), (F_W - 2, bottom_r - 12), (F_FRONT_RIGHT, bottom_r)], BODY_DARK)
          + poly([(0, 0), (F_FRONT_RIGHT, F_FRONT_RIGHT * F_SLOPE), (F_FRONT_RIGHT, bottom_r), (0, bottom_l)], "none", OUT, 1.5)
          + circle(10, bottom_l + 8, 6, OUT) + circle(10, bottom_l + 8, 2, GREY)
          + circle(F_FRONT_RIGHT - 8, bottom_r + 8, 6, OUT) + circle(F_FRONT_RIGHT - 8, bottom_r + 8, 2, GREY))
    write("294-fifteen-row.svg", F_W, 54,
          poly([(1, 1), (F_FRONT_RIGHT - 1, 1 + (F_FRONT_RIGHT - 2) * F_SLOPE), (F_FRONT_RIGHT - 1, 33 + (F_FRONT_RIGHT - 2) * F_SLOPE), (1, 33)], BODY_DARK))
    write("295-fifteen-one-closed.svg", F_W, 54, front(2, 3, 104, 27, F_SLOPE, FRONT))
    write("296-fifteen-one-open.svg", F_W, 64, open_drawer(2, 3, 104, 27, F_SLOPE, 10))
    write("297-fifteen-three-closed.svg", F_W, 54,
          "".join(front(36 * k + 2, 6 * k + 3, 32, 27, F_SLOPE, FRONT) for k in range(3)))
    write("298-fifteen-three-open.svg", 38, 50, open_drawer(2, 3, 32, 27, F_SLOPE, 10))
    write("299-fifteen-two-closed.svg", F_W, 54,
          front(2, 3, 50, 27, F_SLOPE, FRONT) + front(56, 12, 50, 27, F_SLOPE, FRONT))
    write("300-fifteen-two-open.svg", 56, 56, open_drawer(2, 3, 50, 27, F_SLOPE, 10))


def toolbar_and_alerts():
    # Grip of the toolbar (32 x 32): a raised handle with ridges to drag by.
    write("161-grip.svg", 32, 32,
          rect(6.5, 3.5, 19, 25, LIGHT_BLUE, OUT, 1, 3)
          + "".join(line(10, y, 22, y, BLUE, 1.6) for y in (9, 13, 17, 21))
          + path("M16 0.8 L13.5 2.8 H18.5 Z M16 31.2 L13.5 29.2 H18.5 Z", OUT, OUT, 0.6))
    # Close box of the alert pop-up (16 x 16).
    write("212-close.svg", 16, 16,
          rect(0.5, 0.5, 15, 15, WHITE, OUT, 1, 2) + line(4.5, 4.5, 11.5, 11.5, OUT, 1.8) + line(11.5, 4.5, 4.5, 11.5, OUT, 1.8))
    # Warning sign before the alert texts (16 x 16).
    write("213-warning.svg", 16, 16,
          poly([(8, 1.2), (15.2, 14.5), (0.8, 14.5)], AMBER) + line(8, 5.5, 8, 10, OUT, 1.8) + circle(8, 12.4, 0.9, OUT, OUT, 0.4))


if __name__ == "__main__":
    icons()
    toolbar_and_alerts()
    six_bank()
    fifteen_bank()
