// open(): the reader over a whole stream in memory gives aulo-decode's very bits, seeks exactly,
// reads tags and fails with the library's codes.
import assert from "node:assert/strict";
import { test } from "node:test";

import { AuloError, open } from "../aulo.js";
import {
  concat, conformanceStreams, id3v2, interleavedBytes, joinResults, random, read, readAll, root,
  samples, toolPcm, toolSkip,
} from "./support.js";

const sample = samples[0].path;

// Reads of uneven sizes, so that no read lines up with frames; the results in runs of one
// channel count.
function readUneven(reader, next) {
  const runs = [];
  for (;;) {
    const result = reader.read(1 + Math.floor(next() * 3000));
    if (!result.samplesDecoded) break;
    if (runs.at(-1)?.[0].channelData.length !== result.channelData.length) runs.push([]);
    runs.at(-1).push(result);
  }
  return runs.map(joinResults);
}

// The tool maps a change of channel count to the first run's count: mono spread to both
// channels is exact in floats, stereo mixed down (in fixed point) is not, so those runs are
// compared by length only.
function asTheToolWrites(runs) {
  const channels = runs[0].length;
  return runs.map((run) => {
    if (run.length === channels) return { run, exact: true };
    if (run.length === 1) return { run: [run[0], run[0]], exact: true };
    return { run: [run[0]], exact: false };
  });
}

test("reads give aulo-decode's f32 bits", { skip: toolSkip }, async (t) => {
  const { skip, streams } = conformanceStreams();
  if (skip) t.diagnostic(skip);
  for (const { name, path } of [...samples, ...streams]) {
    const reader = await open(read(path));
    const runs = readUneven(reader, random(name.length));
    const expected = toolPcm(path, "f32");
    let at = 0;
    for (const { run, exact } of asTheToolWrites(runs)) {
      const bytes = interleavedBytes(run);
      if (exact) assert.deepEqual(bytes, expected.subarray(at, at + bytes.length), name);
      at += bytes.length;
    }
    assert.equal(at, expected.length, `${name}: as many samples as the tool`);
    assert.equal(reader.length, runs.reduce((sum, run) => sum + run[0].length, 0), name);
    reader.close();
  }
});

test("options give the tool's options' bits", { skip: toolSkip }, async () => {
  const cases = [
    { options: { gapless: false }, flags: ["--no-gapless"] },
    { options: { halfRate: true }, flags: ["--half-rate"] },
    { options: { halfRate: true, gapless: false }, flags: ["--half-rate", "--no-gapless"] },
  ];
  for (const path of [sample, samples[1].path]) {
    for (const { options, flags } of cases) {
      const reader = await open(read(path), options);
      assert.deepEqual(interleavedBytes(readAll(reader)), toolPcm(path, "f32", ...flags),
        `${path} ${flags}`);
      reader.close();
    }
  }
});

test("s16 reads are the tool's s16, interleaved", { skip: toolSkip }, async () => {
  for (const { name, path } of samples) {
    const reader = await open(read(path));
    const parts = [];
    for (let r; (r = reader.read(1000, "s16")).samplesDecoded;) {
      assert.equal(r.data.length, r.samplesDecoded * r.channels);
      parts.push(new Uint8Array(r.data.buffer));
    }
    assert.deepEqual(Buffer.from(concat(...parts)), toolPcm(path, "s16"), name);
    reader.close();
  }
});

test("a seek gives the samples reading from the start gives there", async () => {
  for (const path of [sample, samples[1].path, `${root}tests/data/layer2.mp2`]) {
    const reader = await open(read(path));
    const whole = readAll(reader);
    const next = random(7);
    const targets = [0, 1, 575, 576, 1151, 1152, whole[0].length - 1];
    for (let i = 0; i < 8; ++i) targets.push(Math.floor(next() * whole[0].length));
    for (const target of targets) {
      reader.seek(target);
      assert.equal(reader.tell(), target);
      const { channelData, samplesDecoded } = reader.read(700);
      assert.equal(samplesDecoded, Math.min(700, whole[0].length - target), `${path} @${target}`);
      channelData.forEach((channel, c) =>
        assert.deepEqual(channel, whole[c].subarray(target, target + samplesDecoded),
          `${path} @${target} channel ${c}`));
    }
    reader.seek(whole[0].length + 10);
    assert.equal(reader.read(100).samplesDecoded, 0, "past the end");
    reader.close();
  }
});

test("info tells the stream and its information frame", async () => {
  const cases = [
    { path: sample, expect: { version: 1, layer: 3, sampleRate: 44100, channels: 2, vbr: true,
      infoFrame: "Xing", encoder: "LAME3.100", delay: 576, padding: 1422, frames: 174 } },
    { path: samples[1].path, expect: { version: 1, layer: 1, channels: 2, vbr: false,
      infoFrame: null, encoder: null } },
    { path: `${root}tests/data/mpeg25-8k.mp3`,
      expect: { version: 2.5, sampleRate: 8000 } },
    { path: `${root}tests/data/tone-22050-mono.mp3`,
      expect: { version: 2, channels: 1, mode: "single channel" } },
  ];
  for (const { path, expect } of cases) {
    const reader = await open(read(path));
    const info = reader.info;
    for (const [key, value] of Object.entries(expect))
      assert.equal(info[key], value, `${path} ${key}`);
    if (info.channels === 1)
      assert.equal(reader.read(10).channelData.length, 1, "mono is one channel");
    reader.close();
  }
});

test("tags and the picture come from the ID3v2 tag", async () => {
  const data = Uint8Array.from({ length: 300 }, (_, i) => i);
  const picture = { type: 3, mime: "image/png", data };
  const tagged = concat(id3v2({ TIT2: "Tönë", TPE1: "aulo" }, picture), read(sample));
  const reader = await open(tagged.buffer);
  assert.equal(reader.tag("title"), "Tönë");
  assert.equal(reader.tag("artist"), "aulo");
  assert.equal(reader.tag("TIT2"), "Tönë");
  assert.equal(reader.tag("album"), null);
  assert.deepEqual(reader.picture(), picture);
  assert.equal(reader.length, 198450, "the tag is skipped");
  reader.close();

  const plain = await open(read(sample));
  assert.equal(plain.picture(), null);
  assert.equal(plain.tag("title"), null);
  plain.close();
});

test("errors carry the library's code and message", async () => {
  const text = new TextEncoder().encode("just some text, nothing like a frame\n".repeat(200));
  const cases = [
    { what: "not MPEG", bytes: text, code: 0x41, message: "no MPEG audio found" },
    { what: "empty", bytes: new Uint8Array(0), code: 0x41, message: "no MPEG audio found" },
    { what: "FLAC", bytes: concat(new TextEncoder().encode("fLaC"), new Uint8Array(4000)),
      code: 0x66, message: "a FLAC file, not MPEG audio" },
    { what: "Ogg", bytes: concat(new TextEncoder().encode("OggS"), new Uint8Array(4000)),
      code: 0x65, message: "an Ogg file, not MPEG audio" },
  ];
  for (const { what, bytes, code, message } of cases) {
    await assert.rejects(open(bytes), (error) => {
      assert.ok(error instanceof Error && error instanceof AuloError, what);
      assert.equal(error.code, code, what);
      assert.equal(error.message, message, what);
      return true;
    });
  }
  const reader = await open(read(sample));
  assert.throws(() => reader.seek(-1), { code: 0x45, message: "bad argument" });
  assert.throws(() => reader.read(10, "s8"), { code: 0x45 });
  reader.close();
  assert.throws(() => reader.read(10), { code: 0x45 });
});

test("a truncated stream plays what is there and says so", async () => {
  const whole = read(sample);
  const cut = whole.subarray(0, 20000);
  const reader = await open(cut);
  const errors = [];
  let total = 0;
  for (let r; (r = reader.read(4096)).samplesDecoded || r.errors.length;) {
    total += r.samplesDecoded;
    errors.push(...r.errors);
  }
  assert.equal(total, reader.length);
  assert.ok(total > 0 && total < 198450);
  assert.equal(errors.at(-1)?.message, "truncated: last frame incomplete");
  reader.close();
});
