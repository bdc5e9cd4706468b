#!/usr/bin/python3
"""Writes tone_0_5s.wav: half a second of a 440 Hz tone, 8 kHz mono 16-bit."""
import math
import os
import struct
import wave


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    rate = 8000
    frames = b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * 440 * i / rate)))
                      for i in range(rate // 2))
    with wave.open(os.path.join(here, "tone_0_5s.wav"), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(frames)


if __name__ == "__main__":
    main()
