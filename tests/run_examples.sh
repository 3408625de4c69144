#!/usr/bin/env bash
# Runs the example programs on the bundled samples and compares their s16 output: the
# decoder-object example drops only the Xing/Info frame (a frame of silence) that the staged
# one plays, and both write exactly what aulo-decode writes as s16 with --no-gapless (which
# drops that frame as well) when it is built; the reader example writes the very WAV file that
# aulo-decode writes. $AULO_RUN runs the programs (wine), if set.
# Usage: run_examples.sh WORK STAGED OBJECT READER [AULO_DECODE]
set -euo pipefail
work=$1
staged=$2
object=$3
reader=$4
decode=${5:-}
examples=$(cd "$(dirname "$0")/../examples" && pwd)

run() {
  if [ -n "${AULO_RUN:-}" ]; then "$AULO_RUN" "$@"; else "$@"; fi
}

rm -rf "$work"
mkdir -p "$work"
failed=0
fail() {
  echo "$sample: $*" >&2
  failed=1
}

# sample, bytes of s16 that the information frame gives (1152 samples x 2 channels x 2 bytes)
while read -r sample info_bytes; do
  input=$examples/$sample
  run "$staged" "$input" "$work/$sample.staged.raw" || { fail "decode_staged failed"; continue; }
  run "$object" "$input" "$work/$sample.object.raw" || { fail "decode_object failed"; continue; }
  staged_size=$(stat -c %s "$work/$sample.staged.raw")
  object_size=$(stat -c %s "$work/$sample.object.raw")
  [ "$object_size" -gt 0 ] || fail "decode_object wrote nothing"
  [ "$staged_size" = $((object_size + info_bytes)) ] ||
    fail "decode_staged wrote $staged_size bytes, decode_object $object_size (+ $info_bytes)"
  tail -c +$((info_bytes + 1)) "$work/$sample.staged.raw" | cmp -s - "$work/$sample.object.raw" ||
    fail "decode_staged's samples after the information frame differ from decode_object's"
  if [ -n "$decode" ]; then
    "$decode" -q --no-gapless --raw "$input" "$work/$sample.tool.raw"
    cmp -s "$work/$sample.tool.raw" "$work/$sample.object.raw" ||
      fail "decode_object's samples differ from aulo-decode's"
    run "$reader" "$input" "$work/$sample.reader.wav" 2>/dev/null || fail "decode_reader failed"
    "$decode" -q "$input" "$work/$sample.tool.wav"
    cmp -s "$work/$sample.tool.wav" "$work/$sample.reader.wav" ||
      fail "decode_reader's WAV file differs from aulo-decode's"
  fi
  echo "$sample: $object_size bytes of s16 agree"
done <<'CASES'
sample.mp3 4608
sample.mp1 0
CASES

# Four bytes that read as a free-format Layer II header (FF E5 08 00: MPEG 2.5 at 8000 Hz, whose
# frame may be 13825 bytes long) inserted before frames: in sample.mp1 at 20480, where the rate
# search leaves a tail of 12 KiB in the examples' buffer, and 5640 bytes before the end, where
# only the mark of the last buffer ends the search; in sample.mp3 at 24011, where the search
# needs a tail of more than 8 KiB and the frame after it takes main data from the frames before.
# Both examples still play every frame, with the samples of the stream without those bytes.
while read -r name offsets; do
  sample=$name+false-headers
  input=$work/$sample
  from=0
  : >"$input"
  for at in $offsets; do
    [ "$(od -An -tx1 -j "$at" -N 2 "$examples/$name")" = "$(od -An -tx1 -N 2 "$examples/$name")" ] ||
      fail "no frame of $name begins at $at"
    head -c "$at" "$examples/$name" | tail -c +$((from + 1)) >>"$input"
    printf '\377\345\010\000' >>"$input"
    from=$at
  done
  tail -c +$((from + 1)) "$examples/$name" >>"$input"
  for example in staged object; do
    program=$staged
    [ $example = object ] && program=$object
    run "$program" "$input" "$work/$sample.$example.raw" || fail "decode_$example failed"
    cmp -s "$work/$sample.$example.raw" "$work/$name.$example.raw" ||
      fail "decode_$example's samples differ from those of $name"
  done
  [ $failed = 1 ] || echo "$sample: every frame plays"
done <<'CASES'
sample.mp1 20480 102400
sample.mp3 24011
CASES
exit $failed
