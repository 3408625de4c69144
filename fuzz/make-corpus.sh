#!/usr/bin/env bash
# Makes the seed corpus of every fuzz target in OUT: short streams from lame and twolame (Layers
# II and III; MPEG-1, LSF and MPEG 2.5 rates; mono, stereo, joint; CRC; free format; VBR with an
# information frame), crafted Layer III frames with intensity stereo on short and mixed blocks,
# the project's Layer I sample, and the head of every conformance stream when ../shared is there.
# Each seed gets the prefix bytes its target reads its settings from.
# Usage: make-corpus.sh BUILD OUT  (BUILD holds seed_signal and seed_frames)
set -euo pipefail
build=$1 out=$2
root=$(cd "$(dirname "$0")/.." && pwd)
streams=$(mktemp -d)
trap 'rm -rf "$streams"' EXIT

signal() { "$build/seed_signal" "$1" 1.5 > "$streams/$1.raw"; }
lame_seed() {  # NAME RATE OPTIONS...
  local name=$1 rate=$2; shift 2
  lame --quiet -r -s "$(awk "BEGIN{print $rate/1000}")" --bitwidth 16 --signed --little-endian \
    "$@" "$streams/$rate.raw" "$streams/$name.mp3" 2> /dev/null
}
for rate in 8000 11025 12000 16000 22050 24000 32000 44100 48000; do signal $rate; done

if command -v lame > /dev/null; then
  lame_seed l3-joint 44100 -b 128 -m j -t
  lame_seed l3-crc 48000 -b 96 -m s -p -t
  lame_seed l3-mono 32000 -b 48 -m m -t
  lame_seed l3-vbr 44100 -V 2
  lame_seed l3-free 44100 -b 200 --freeformat -t
  lame_seed l3-free8k 8000 -b 320 --freeformat -t  # free format at an MPEG 2.5 rate
  lame_seed l3-lsf 22050 -b 64 -m j -t
  lame_seed l3-lsf24 24000 -b 32 -m m -p -t
  lame_seed l3-lsf16 16000 -b 24 -m j -t
  lame_seed l3-mpeg25 8000 -b 16 -m m -t
  lame_seed l3-mpeg25-11 11025 -b 24 -m j -t
fi
if command -v twolame > /dev/null; then
  tw() { local name=$1 rate=$2; shift 2
    twolame --quiet -r -s "$rate" -N 2 "$@" "$streams/$rate.raw" "$streams/$name.mp2" 2> /dev/null; }
  tw l2-stereo 44100 -b 192 -m s
  tw l2-joint 48000 -b 128 -m j -p
  tw l2-mono 32000 -b 64 -m m
  tw l2-dual 48000 -b 256 -m d
  tw l2-lsf 24000 -b 64 -m j -p
  tw l2-free 32000 -b 200 -m s --freeformat
fi
"$build/seed_frames" "$streams"  # intensity stereo on short and mixed blocks
for file in "$root"/examples/*.mp1 "$root"/examples/*.mp3; do
  [ -e "$file" ] && cp "$file" "$streams/"
done
if [ -d "$root/../shared/conformance" ]; then
  for file in "$root"/../shared/conformance/*.bit; do
    head -c 3000 "$file" > "$streams/$(basename "$file")"
  done
fi

seed() {  # TARGET NAME PREFIX-BYTES (as printf escapes) STREAM
  mkdir -p "$out/$1"
  local bytes=3000
  [[ $2 == *-long.* ]] && bytes=6000  # two long frames and the next header
  { printf "$3"; head -c $bytes "$4"; } > "$out/$1/$2"
}
i=0
for stream in "$streams"/*.mp? "$streams"/*.bit; do
  [ -e "$stream" ] || continue
  name=$(basename "$stream")
  i=$((i + 1))
  # Options, header-then-frame and the kernel path vary from seed to seed; one in four skips
  # bytes between frames, one in four changes the layer of headers decoded apart.
  flags=$(printf '\\x%02x' $(( ((i * 7) & 0x1f) | (i % 4 == 1 ? 0xe0 : i % 4 == 2 ? 0xc4 : 0) )))
  [[ $name == *-long.* ]] && flags='\x00'  # read as it is, in one piece
  seed stream "$name" "$flags\\x$(printf %02x $((i * 37 % 256)))\\x01\\x00" "$stream"
  seed paths "$name" "\\x00" "$stream"
  seed decoder "$name" "\\x$(printf %02x $((i % 16)))\\x04\\x00\\x10\\xc2\\x05\\xc3" "$stream"
done
# The tool's input layer meets whole files: tags at both ends, joined files, other containers.
mkdir -p "$out/input"
input_seed() { { printf "$2"; cat "$3"; } > "$out/input/$1"; }
if command -v lame > /dev/null; then
  "$build/seed_signal" 44100 0.3 > "$streams/short.raw"
  lame --quiet -r -s 44.1 --bitwidth 16 --signed --little-endian -b 96 --add-id3v2 \
    --tt "Title" --ta "Artist" --tl "Album" --ty 2026 --tn 3 "$streams/short.raw" \
    "$streams/tagged.mp3" 2> /dev/null
  cat "$streams/tagged.mp3" "$streams/tagged.mp3" > "$streams/joined.mp3"
  input_seed tagged "\\x10" "$streams/tagged.mp3"
  input_seed joined "\\xff" "$streams/joined.mp3"
  head -c 5000 "$streams/l3-vbr.mp3" > "$streams/vbr-head.mp3"
  input_seed vbr "\\x40" "$streams/vbr-head.mp3"
fi
head -c 2000 "$streams/44100.raw" > "$streams/pcm.raw"
input_seed wave "\\x08RIFF\\x00\\x00\\x00\\x00WAVEfmt \\x10\\x00\\x00\\x00" "$streams/pcm.raw"

mkdir -p "$out/timer"
for n in 1 2 3 4 5 6 7 8; do  # timers, seconds, numerators, factors of every size
  LC_ALL=C awk -v n=$n 'BEGIN { for (i = 0; i < 64; i++) printf "%c", (i * n * 37 + n) % 256 }' \
    > "$out/timer/seed$n"
done
