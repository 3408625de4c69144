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
  # The reader through aulo_io: options, when the length is asked, seek, size and formats vary.
  seed reader_io "$name" "\\x$(printf %02x $((i * 29 % 256)))\\x$(printf %02x $((i * 37 % 256)))\\x01\\x00" "$stream"
done
# Seeks meet whole short streams, so that the clean ones compare with the linear read; eight
# seeks: the start, the end, past it, and between.
ops='\x00\x00\x00\x02\xff\xff\x10\x00\x00\x40\x00\x04\x00\x80\x01\x00'
ops+='\xf0\xff\x40\x00\x00\x20\xff\x07\x05\x00\x00\x01\x00\xc0\x00\x03'
mkdir -p "$out/reader_seek"
short_seed() {  # NAME RATE ENCODER OPTIONS...: 0.4 seconds, whole
  local name=$1 rate=$2 encoder=$3; shift 3
  "$build/seed_signal" "$rate" 0.4 > "$streams/short-$rate.raw"
  if [ "$encoder" = lame ]; then
    lame --quiet -r -s "$(awk "BEGIN{print $rate/1000}")" --bitwidth 16 --signed --little-endian \
      "$@" "$streams/short-$rate.raw" "$streams/short.out" 2> /dev/null
  else
    twolame --quiet -r -s "$rate" -N 2 "$@" "$streams/short-$rate.raw" "$streams/short.out" 2> /dev/null
  fi
  local n=0
  for flags in 00 0c 01; do  # as it is; no gapless, forward seeks too; CRC ignored
    { printf "\\x$flags$ops"; cat "$streams/short.out"; } > "$out/reader_seek/$name-$n"
    n=$((n + 1))
  done
  cp "$streams/short.out" "$streams/short-$name.out"
}
if command -v lame > /dev/null; then
  short_seed l3-joint 44100 lame -b 48 -m j
  short_seed l3-crc 32000 lame -b 40 -m s -p
  short_seed l3-vbr 22050 lame -V 6
  short_seed l3-free 8000 lame -b 24 --freeformat
  short_seed l3-mpeg25 8000 lame -b 8 -m m
fi
if command -v twolame > /dev/null; then
  short_seed l2-mono 32000 twolame -b 48 -m m
  short_seed l2-lsf 16000 twolame -b 32 -m j -p
fi
{ printf "\\x00$ops"; head -c 4000 "$root/examples/sample.mp1"; } > "$out/reader_seek/sample.mp1"
# Files of other layers, rates and channel counts joined: seeks into the frames after a change.
joined_seed() {  # NAME PARTS...
  local name=$1 part; shift
  { printf "\\x00$ops"; for part in "$@"; do cat "$streams/short-$part.out"; done; } \
    > "$out/reader_seek/$name"
}
if command -v lame > /dev/null; then
  joined_seed joined-lsf-mpeg1 l3-vbr l3-joint
  joined_seed joined-stereo-mono-stereo l3-joint l3-mpeg25 l3-joint
  if command -v twolame > /dev/null; then joined_seed joined-l2-l3 l2-mono l3-joint; fi
fi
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
for file in "$out"/input/*; do
  { printf '\x38\x5a\x11\x00'; tail -c +2 "$file"; } > "$out/reader_io/input-$(basename "$file")"
done

# The tag parsers: the first byte picks ID3v2, ID3v1, APEv2, or a reader over the file.
mkdir -p "$out/tags"
if [ -e "$streams/tagged.mp3" ]; then
  { printf '\x00'; head -c 2000 "$streams/tagged.mp3"; } > "$out/tags/id3v2"
  { printf '\x03'; cat "$streams/tagged.mp3"; } > "$out/tags/reader"
fi
{ printf '\x01TAG%-30s%-30s%-30s2026%-28s\x00\x03\x0d' Title Artist Album Comment; } > "$out/tags/id3v1"
ape_item() { printf '%b\x00\x00\x00\x00\x00\x00\x00%s\x00%s' "\\x$(printf %02x ${#2})" "$1" "$2"; }
{ ape_item Title Hello; ape_item Year 2026; } > "$streams/ape-items"
ape_head() {  # FLAGS-BYTE: an APEv2 header or footer around the items
  local size=$(($(wc -c < "$streams/ape-items") + 32))
  printf 'APETAGEX\xd0\x07\x00\x00%b\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00%b' \
    "\\x$(printf %02x "$size")" "\\x$1"
  printf '\x00%.0s' 1 2 3 4 5 6 7 8
}
{ printf '\x02'; ape_head a0; cat "$streams/ape-items"; ape_head 80; } > "$out/tags/ape"

mkdir -p "$out/timer"
for n in 1 2 3 4 5 6 7 8; do  # timers, seconds, numerators, factors of every size
  LC_ALL=C awk -v n=$n 'BEGIN { for (i = 0; i < 64; i++) printf "%c", (i * n * 37 + n) % 256 }' \
    > "$out/timer/seed$n"
done
