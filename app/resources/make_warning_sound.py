#!/usr/bin/env python3
"""Writes the warning sound of the drawer-open-too-long alert (warning.wav).

Two short descending tones (880 Hz then 660 Hz), 16-bit mono at 22050 Hz,
with soft edges so they do not click. Deterministic: running it again gives
the same file.

    python3 app/resources/make_warning_sound.py
"""

import math
import struct
import wave
from pathlib import Path

RATE = 22050
VOLUME = 0.45


def tone(frequency, seconds):
    count = int(RATE * seconds)
    fade = int(RATE * 0.01)
    samples = []
    for i in range(count):
        edge = min(1.0, i / fade, (count - 1 - i) / fade)
        samples.append(VOLUME * edge * math.sin(2 * math.pi * frequency * i / RATE))
    return samples


def silence(seconds):
    return [0.0] * int(RATE * seconds)


def main():
    samples = tone(880, 0.14) + silence(0.05) + tone(660, 0.18)
    path = Path(__file__).resolve().parent / "warning.wav"
    with wave.open(str(path), "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(b"".join(struct.pack("<h", int(round(s * 32767))) for s in samples))


if __name__ == "__main__":
    main()
