"""The media toolkit against the Python pipeline a user would otherwise
write: a generated 10-minute 720p H.264/AAC video turned into 16 kHz mono
16-bit WAV (decode, resample, peak-normalise, encode) and 20 frames grabbed
as PNG.

- ours: vorn_tessary's convert_video_to_audio_bytes and
  extract_video_frame_at_timestamp (GStreamer's C API in the "video" extra,
  our polyphase resampler, libsndfile in the "audio" extra);
- peer: python3-gst-1.0 (the same GStreamer pipelines through PyGObject),
  numpy, SciPy's resample_poly and python3-soundfile, taken through
  bench/peers.py.

The answers are checked first (WAV samples within 2 steps of 16 bits, same
frame sizes), then the sides alternate round by round. One core: this
process pinned (GStreamer's streaming threads inherit the pin). All cores:
8 clips, ours from 8 caller threads in this process, the peer from 8
processes (one per clip).

    PYTHONPATH=build/python /usr/bin/python3 bench/media_toolkit.py [--rounds 5]
"""
import argparse
import concurrent.futures
import io
import multiprocessing
import os
import struct
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from paired import one_core, paired_ratios, report  # noqa: E402
from peers import require  # noqa: E402

from vorn_tessary.loader.video import video_loader_utils as ours  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CLIP = os.path.join(ROOT, "build", "bench", "media_10min_720p.mp4")
TIMESTAMPS = [i * 29.5 for i in range(20)]


def make_clip():
    if os.path.exists(CLIP):
        return
    os.makedirs(os.path.dirname(CLIP), exist_ok=True)
    seconds = 600
    subprocess.run(
        ["gst-launch-1.0", "-q",
         "videotestsrc", f"num-buffers={seconds * 25}", "pattern=ball", "!",
         "video/x-raw,width=1280,height=720,framerate=25/1", "!", "videoconvert", "!",
         "x264enc", "speed-preset=ultrafast", "key-int-max=50", "bframes=0", "!", "h264parse", "!", "queue", "!", "mux.",
         "audiotestsrc", f"num-buffers={seconds * 44100 // 1024}", "samplesperbuffer=1024", "wave=pink-noise",
         "volume=0.3", "!", "audio/x-raw,rate=44100,channels=2", "!", "audioconvert", "!", "avenc_aac", "!", "aacparse",
         "!", "queue", "!", "mux.",
         "mp4mux", "name=mux", "!", "filesink", f"location={CLIP + '.part'}"], check=True)
    os.replace(CLIP + ".part", CLIP)


# ---- the peer: the Python pipeline ---------------------------------------

def peer_modules():
    gi = require("gi")
    gi.require_version("Gst", "1.0")
    gi.require_version("GstApp", "1.0")
    from gi.repository import Gst, GstApp  # noqa: F401
    Gst.init(None)
    return Gst, require("numpy"), require("scipy.signal"), require("soundfile")


def peer_audio(path):
    Gst, np, signal, sf = peer_modules()
    pipeline = Gst.parse_launch(
        f'filesrc location="{path}" ! decodebin ! audioconvert ! audio/x-raw,format=S16LE,channels=1 '
        "! appsink name=sink emit-signals=true sync=false max-buffers=1000 drop=false")
    sink = pipeline.get_by_name("sink")
    chunks, rate = [], [None]

    def on_sample(s):
        sample = s.emit("pull-sample")
        if rate[0] is None:
            rate[0] = sample.get_caps().get_structure(0).get_int("rate")[1]
        buf = sample.get_buffer()
        ok, info = buf.map(Gst.MapFlags.READ)
        chunks.append(np.frombuffer(info.data, dtype=np.int16).copy())
        buf.unmap(info)
        return Gst.FlowReturn.OK

    sink.connect("new-sample", on_sample)
    pipeline.set_state(Gst.State.PLAYING)
    pipeline.get_bus().timed_pop_filtered(Gst.CLOCK_TIME_NONE, Gst.MessageType.ERROR | Gst.MessageType.EOS)
    pipeline.set_state(Gst.State.NULL)
    audio = np.concatenate(chunks).astype(np.float32) / 32768.0
    audio = signal.resample_poly(audio, 16000, rate[0])
    peak = np.max(np.abs(audio))
    audio = (audio / peak * 0.95).astype(np.float32)
    out = io.BytesIO()
    sf.write(out, audio, 16000, format="WAV", subtype="PCM_16")
    return out.getvalue()


def peer_frames(path, timestamps):
    Gst = peer_modules()[0]
    playbin = Gst.ElementFactory.make("playbin", "playbin")
    bin_ = Gst.parse_bin_from_description(
        "videoconvert ! pngenc ! appsink name=appsink emit-signals=true sync=false max-buffers=1 drop=true", True)
    appsink = bin_.get_by_name("appsink")
    playbin.set_property("uri", Gst.filename_to_uri(path))
    playbin.set_property("video-sink", bin_)
    playbin.set_property("flags", 1)
    playbin.set_state(Gst.State.PAUSED)
    playbin.get_state(10 * Gst.SECOND)
    frames = {}
    for ts in sorted(set(timestamps)):
        playbin.seek_simple(Gst.Format.TIME, Gst.SeekFlags.FLUSH | Gst.SeekFlags.KEY_UNIT, int(ts * Gst.SECOND))
        playbin.get_state(10 * Gst.SECOND)
        sample = appsink.try_pull_preroll(2 * Gst.SECOND) or appsink.try_pull_sample(2 * Gst.SECOND)
        buf = sample.get_buffer()
        ok, info = buf.map(Gst.MapFlags.READ)
        frames[ts] = bytes(info.data)
        buf.unmap(info)
    playbin.set_state(Gst.State.NULL)
    return [frames[ts] for ts in timestamps]


def peer_job(path):
    return peer_audio(path), peer_frames(path, TIMESTAMPS)


def ours_job(path):
    return ours.convert_video_to_audio_bytes(path), ours.extract_video_frame_at_timestamp(path, TIMESTAMPS)


# ---- checks --------------------------------------------------------------

def samples(wav):
    np = require("numpy")
    assert wav[:4] == b"RIFF" and wav[36:40] == b"data"
    return np.frombuffer(wav[44:], dtype=np.int16).astype(np.int32)


def png_size(png):
    return struct.unpack(">II", png[16:24])


def check(ours_answer, peer_answer):
    a, b = samples(ours_answer[0]), samples(peer_answer[0])
    assert len(a) == len(b), (len(a), len(b))
    worst = int(abs(a - b).max())
    assert worst <= 2, f"WAV samples differ by {worst} steps"
    assert [png_size(f) for f in ours_answer[1]] == [png_size(f) for f in peer_answer[1]]
    return worst


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    make_clip()
    worst = check(ours_job(CLIP), peer_job(CLIP))
    print(f"media toolkit: {os.path.basename(CLIP)} -> 16 kHz WAV + {len(TIMESTAMPS)} PNG frames; "
          f"answers agree (WAV within {worst} steps of 16 bits, same frame sizes)")
    print("  threads and processes: ours = caller threads in one process (plus GStreamer's streaming threads); "
          "peer = Python processes, each running PyGObject + numpy + SciPy + soundfile")
    with one_core():
        ratios = paired_ratios(lambda: ours_job(CLIP), lambda: peer_job(CLIP), rounds=args.rounds)
    print(report("one clip, 1 caller thread (ours) vs 1 process (peer), one core", ratios))

    clips = [CLIP] * 8
    ctx = multiprocessing.get_context("spawn")
    with ctx.Pool(8) as pool:
        pool.map(peer_job, clips[:8])  # warm the workers' imports

        def ours_all():
            with concurrent.futures.ThreadPoolExecutor(8) as ex:
                list(ex.map(ours_job, clips))

        def peer_all():
            pool.map(peer_job, clips, chunksize=1)

        ratios = paired_ratios(ours_all, peer_all, rounds=max(3, args.rounds // 2))
    print(report(f"8 clips, 8 caller threads (ours) vs 8 processes (peer), all {len(os.sched_getaffinity(0))} cores", ratios))


if __name__ == "__main__":
    main()
