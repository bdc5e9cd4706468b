#!/usr/bin/env bash
# Writes the media fixtures: one short clip per container, tracks that show
# one behaviour each, spoken words, odd file names and crafted bad files.
# Needs gst-launch-1.0 (gstreamer1.0-tools and the plugin sets of
# scripts/install-deps) and espeak-ng. Run from anywhere; writes beside itself.
set -euo pipefail
cd "$(dirname "$0")"

# 2 s of a moving test picture (64x48, 10 fps, a key frame every 5 frames)
# and a 440 Hz tone at 0.5 of full scale, both timestamped from 0.
V="videotestsrc num-buffers=20 pattern=ball ! video/x-raw,width=64,height=48,framerate=10/1"
A="audiotestsrc num-buffers=43 samplesperbuffer=2048 freq=440 volume=0.5 ! audio/x-raw,rate=44100,channels=2"
H264="x264enc key-int-max=5 bframes=0 ! h264parse"

clip() {  # clip <file> <video encoder chain> <audio encoder chain> <muxer>
  gst-launch-1.0 -q $V ! videoconvert ! $2 ! queue ! mux. \
    $A ! audioconvert ! audioresample ! $3 ! queue ! mux. \
    $4 name=mux ! filesink location="$1"
}

clip clip.mp4  "$H264" "avenc_aac ! aacparse" mp4mux
clip clip.mov  "$H264" "avenc_aac ! aacparse" qtmux
clip clip.webm "vp8enc keyframe-max-dist=5 deadline=1" "vorbisenc" webmmux
clip clip.mkv  "$H264" "vorbisenc" matroskamux
clip clip.ogv  "theoraenc keyframe-force=5" "vorbisenc" oggmux
clip clip.avi  "jpegenc quality=30" "lamemp3enc ! mpegaudioparse" avimux
clip clip.flv  "$H264" "lamemp3enc ! mpegaudioparse" flvmux
clip clip.mpg  "$H264" "avenc_mp2 ! mpegaudioparse" mpegpsmux
clip clip.ts   "$H264" "avenc_aac ! aacparse" mpegtsmux
clip clip.3gp  "$H264" "avenc_aac ! aacparse" 3gppmux
clip clip.wmv  "avenc_wmv2" "avenc_wmav2" asfmux

# Video without an audio track.
gst-launch-1.0 -q $V ! videoconvert ! $H264 ! mp4mux ! filesink location=no_audio.mp4

# Audio tracks (lossless, so silence stays zero): silence, a tone peaking at
# 0.2, mono tones at 48 and 44.1 kHz.
track() {  # track <file> <audiotestsrc settings> <rate>
  gst-launch-1.0 -q $V ! videoconvert ! $H264 ! queue ! mux. \
    audiotestsrc num-buffers=20 samplesperbuffer=$(( $3 / 10 )) $2 ! audio/x-raw,rate=$3,channels=1 \
    ! audioconvert ! flacenc ! queue ! mux. matroskamux name=mux ! filesink location="$1"
}
track silence.mkv "wave=silence" 48000
track tone_0_2.mkv "freq=1000 volume=0.2" 48000
track tone_48k.mkv "freq=440 volume=0.5" 48000
track tone_44k.mkv "freq=440 volume=0.5" 44100

# Spoken words (espeak-ng) as a WAV file and as the soundtrack of a video.
espeak-ng -v en -s 150 -w speech.wav "The quick brown fox jumps over the lazy dog."
gst-launch-1.0 -q $V ! videoconvert ! $H264 ! queue ! mux. \
  filesrc location=speech.wav ! wavparse ! audioconvert ! audioresample ! avenc_aac ! aacparse ! queue ! mux. \
  mp4mux name=mux ! filesink location=speech.mp4

# Names that a launch line or a file URI would misread.
cp clip.mp4 'odd "quote\back #hash %20 space.mp4'

# Crafted bad files.
printf 'This is plain text, not a video.\n' > text.mp4
head -c 1500 clip.mp4 > truncated.mp4
gst-launch-1.0 -q videotestsrc num-buffers=1 ! video/x-raw,format=GRAY8,width=256,height=256,framerate=10/1 \
  ! matroskamux ! filesink location=huge_frame.mkv
gst-launch-1.0 -q audiotestsrc num-buffers=10 ! audio/x-raw,rate=16000,channels=1 ! audioconvert \
  ! vorbisenc ! matroskamux ! filesink location=years.mkv
python3 - <<'PY'
import struct
# A raw 256x256 track whose header declares 65535x65535 pixels.
data = bytearray(open("huge_frame.mkv", "rb").read())
for element in (b"\xb0", b"\xba"):  # PixelWidth, PixelHeight
    at = data.index(element + b"\x82\x01\x00")
    data[at + 2:at + 4] = b"\xff\xff"
open("huge_frame.mkv", "wb").write(data)
# Audio whose segment declares a duration of about 30 years.
data = bytearray(open("years.mkv", "rb").read())
at = data.index(b"\x44\x89")  # Duration, a float of milliseconds
size = data[at + 2] & 0x7F
value = struct.pack(">d", 1e12) if size == 8 else struct.pack(">f", 1e12)
data[at + 3:at + 3 + size] = value
open("years.mkv", "wb").write(data)
PY
