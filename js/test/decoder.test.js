// AuloDecoder and AuloDecoderWebWorker: bytes in any cuts give the tool's bits, in
// mpg123-decoder's result shape, and errors carry the library's codes.
import assert from "node:assert/strict";
import { test } from "node:test";

import { AuloDecoder, AuloDecoderWebWorker, AuloError } from "../aulo.js";
import {
  conformanceStreams, interleavedBytes, joinResults, random, read, root, samples, toolPcm,
  toolSkip,
} from "./support.js";

// Cuts of 1 to `most` bytes, some of them single bytes in a row.
function* cuts(bytes, next, most) {
  for (let at = 0; at < bytes.length;) {
    const size = next() < 0.1 ? 1 : 1 + Math.floor(next() * most);
    yield bytes.subarray(at, at + size);
    at += size;
  }
}

async function decodeInCuts(make, bytes, next, most) {
  const decoder = make();
  await decoder.ready;
  const results = [];
  for (const chunk of cuts(bytes, next, most)) results.push(await decoder.decode(chunk));
  results.push(await decoder.flush());
  await decoder.free();
  return results;
}

// Streams whose channel count stays (the reader test compares the others run by run).
const steady = (name) => name !== "l3-he_mode.bit";

test("any cuts plus flush give the tool's f32 bits", { skip: toolSkip }, async (t) => {
  const { skip, streams } = conformanceStreams();
  if (skip) t.diagnostic(skip);
  for (const { name, path } of [...samples, ...streams.filter((s) => steady(s.name))]) {
    const expected = toolPcm(path, "f32");
    for (const most of [100, 5000, 70000]) {
      const results = await decodeInCuts(() => new AuloDecoder(), read(path), random(most), most);
      assert.deepEqual(interleavedBytes(joinResults(results)), expected,
        `${name}, cuts ≤ ${most}`);
    }
  }
});

test("results have mpg123-decoder's shape; mono is one channel", async () => {
  const cases = [
    { path: samples[0].path, channels: 2, sampleRate: 44100 },
    { path: `${root}tests/data/tone-22050-mono.mp3`, channels: 1, sampleRate: 22050 },
    { path: `${root}tests/data/mpeg25-8k.mp3`, sampleRate: 8000 },
  ];
  for (const { path, channels, sampleRate } of cases) {
    const decoder = new AuloDecoder();
    await decoder.ready;
    const result = decoder.decode(read(path));
    const { channelData, samplesDecoded, errors } = result;
    assert.ok(samplesDecoded > 0, path);
    assert.equal(result.sampleRate, sampleRate, path);
    if (channels) assert.equal(channelData.length, channels, path);
    assert.ok(channelData.every((c) => c instanceof Float32Array && c.length === samplesDecoded));
    assert.deepEqual(errors, []);
    const empty = decoder.decode(new Uint8Array(0));
    assert.equal(empty.samplesDecoded, 0);
    decoder.free();
  }
});

test("options change the output as the tool's options do", { skip: toolSkip }, async () => {
  const cases = [
    { options: { gapless: false }, flags: ["--no-gapless"] },
    { options: { halfRate: true }, flags: ["--half-rate"] },
  ];
  for (const { options, flags } of cases) {
    const results = await decodeInCuts(() => new AuloDecoder(options), read(samples[0].path),
      random(3), 3000);
    assert.deepEqual(interleavedBytes(joinResults(results)),
      toolPcm(samples[0].path, "f32", ...flags), flags.join(" "));
  }
});

test("reset forgets the stream", { skip: toolSkip }, async () => {
  const bytes = read(samples[0].path);
  const decoder = new AuloDecoder();
  await decoder.ready;
  decoder.decode(bytes.subarray(0, 12345));
  decoder.reset();
  const results = [decoder.decode(bytes), decoder.flush()];
  assert.deepEqual(interleavedBytes(joinResults(results)), toolPcm(samples[0].path, "f32"));
  decoder.free();
  assert.throws(() => decoder.decode(bytes), AuloError, "freed");
});

test("bad input fails with the library's code; a cut frame is told", async () => {
  const decoder = new AuloDecoder();
  await decoder.ready;
  // The error comes as soon as the bytes tell: from decode, or at the latest from flush.
  const cases = [
    { bytes: new TextEncoder().encode("not audio at all\n".repeat(500)), code: 0x41,
      message: "no MPEG audio found" },
    { bytes: new Uint8Array([0x66, 0x4c, 0x61, 0x43, ...new Uint8Array(5000)]), code: 0x66,
      message: "a FLAC file, not MPEG audio" },
  ];
  for (const { bytes, code, message } of cases) {
    assert.throws(() => {
      decoder.decode(bytes);
      decoder.flush();
    }, (error) => error instanceof AuloError && error.code === code && error.message === message);
    decoder.reset();
  }
  const cut = read(samples[0].path).subarray(0, 20000);
  const results = [decoder.decode(cut), decoder.flush()];
  const errors = results.flatMap((r) => r.errors);
  assert.equal(errors.at(-1)?.message, "truncated: last frame incomplete");
  assert.ok(joinResults(results)[0].length > 0);
  decoder.free();
});

test("the worker gives the decoder's results", async () => {
  for (const path of [samples[0].path, samples[1].path]) {
    const bytes = read(path);
    const direct = await decodeInCuts(() => new AuloDecoder(), bytes, random(5), 4000);
    const worker = await decodeInCuts(() => new AuloDecoderWebWorker(), bytes, random(5), 4000);
    assert.deepEqual(joinResults(worker), joinResults(direct), path);
  }
  const decoder = new AuloDecoderWebWorker();
  await decoder.ready;
  const given = read(samples[0].path).slice(0, 5000).buffer;
  await decoder.decode(given);
  assert.equal(given.byteLength, 5000, "the caller's ArrayBuffer stays the caller's");
  await decoder.reset();
  await assert.rejects(async () => {
    await decoder.decode(new Uint8Array(3000));
    await decoder.flush();
  }, (error) => error instanceof AuloError && error.code === 0x41);
  await decoder.free();
});
