"""Writes the goldens of the media toolkit from the Python libraries it
stands in for: SciPy's resample_poly (python3-scipy 1.10.1) and
python3-soundfile 0.12.1 over the system libsndfile. Run with
/usr/bin/python3 from anywhere; writes into goldens/ beside itself.

- resample_<rate>.in.f32 / .out.f32: a deterministic float32 signal at
  <rate> Hz and resample_poly(signal, 16000, <rate>) as float32.
- encoded_<FORMAT>_<SUBTYPE>.<ext>: soundfile.write of encode_input.f32 at
  16 kHz into a BytesIO, the bytes as written.
- sndfile_names.json: the formats, subtypes and default subtypes soundfile
  reports.
"""
import io
import json
import os

import numpy as np
import soundfile
from scipy import signal

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "goldens")


def test_signal(rate, seconds=0.1):
    t = np.arange(int(rate * seconds)) / rate
    rng = np.random.default_rng(rate)
    x = 0.5 * np.sin(2 * np.pi * 440 * t) + 0.3 * np.sin(2 * np.pi * 7000 * t)
    x += 0.1 * rng.standard_normal(len(t))
    return x.astype(np.float32)


def main():
    os.makedirs(OUT, exist_ok=True)
    for rate in (44100, 48000, 22050):
        x = test_signal(rate)
        y = signal.resample_poly(x, 16000, rate).astype(np.float32)
        x.tofile(os.path.join(OUT, f"resample_{rate}.in.f32"))
        y.tofile(os.path.join(OUT, f"resample_{rate}.out.f32"))
    audio = test_signal(16000) * 1.5  # past full scale: clipping shows too
    audio.tofile(os.path.join(OUT, "encode_input.f32"))
    # (Float WAV is left out: its PEAK chunk holds the time of writing.)
    for fmt, subtype, ext in (("WAV", "PCM_16", "wav"),
                              ("FLAC", "PCM_24", "flac"), ("AIFF", "PCM_16", "aiff")):
        buf = io.BytesIO()
        soundfile.write(buf, audio, 16000, format=fmt, subtype=subtype)
        with open(os.path.join(OUT, f"encoded_{fmt}_{subtype}.{ext}"), "wb") as f:
            f.write(buf.getvalue())
    names = {
        "formats": sorted(soundfile.available_formats()),
        "subtypes": sorted(soundfile.available_subtypes()),
        "wav_subtypes": sorted(soundfile.available_subtypes("WAV")),
        "default_subtypes": {f: soundfile.default_subtype(f) for f in sorted(soundfile.available_formats())},
    }
    with open(os.path.join(OUT, "sndfile_names.json"), "w") as f:
        json.dump(names, f, indent=1, sort_keys=True)
        f.write("\n")


if __name__ == "__main__":
    main()
