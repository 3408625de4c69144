// What the tests share: the streams they decode, the tool whose bits they must match, and
// small builders of inputs.
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

export const root = fileURLToPath(new URL("../../", import.meta.url));
const conformance = `${root}../shared/conformance/`;

// The bundled samples and the test fixtures: every layer, mono, MPEG-2 and 2.5, free format.
export const samples = [
  "examples/sample.mp3",
  "examples/sample.mp1",
  ...readdirSync(`${root}tests/data`).map((name) => `tests/data/${name}`),
].map((path) => ({ name: path, path: root + path }));

// The conformance streams, or a reason to skip them (a failure in CI, which must have them).
export function conformanceStreams() {
  if (!existsSync(conformance)) {
    if (process.env.CI === "true") throw new Error(`CI=true, but ${conformance} is missing`);
    return { skip: `no conformance streams in ${conformance}`, streams: [] };
  }
  const streams = readdirSync(conformance).filter((name) => name.endsWith(".bit"))
    .map((name) => ({ name, path: conformance + name }));
  return { skip: false, streams };
}

const tool = process.env.AULO_DECODE ?? `${root}build/tools/aulo-decode`;
export const toolSkip = existsSync(tool) ? false : `no ${tool} (set AULO_DECODE)`;
if (toolSkip && process.env.CI === "true") throw new Error(`CI=true, but ${toolSkip}`);

// aulo-decode's output of a file in a format ("f32", "s16"), as its raw bytes.
export function toolPcm(path, format, ...options) {
  return execFileSync(tool, ["-q", "--raw", "-f", format, ...options, path, "-"],
    { maxBuffer: 1 << 30 });
}

// Planar channels interleaved into the bytes aulo-decode writes.
export function interleavedBytes(channelData) {
  const channels = channelData.length;
  const length = channels ? channelData[0].length : 0;
  const out = new Float32Array(length * channels);
  for (let c = 0; c < channels; ++c)
    for (let i = 0; i < length; ++i) out[i * channels + c] = channelData[c][i];
  return Buffer.from(out.buffer);
}

// Joins results' channels.
export function joinResults(results) {
  const channels = results.find((r) => r.samplesDecoded)?.channelData.length ?? 0;
  const total = results.reduce((sum, r) => sum + r.samplesDecoded, 0);
  const joined = Array.from({ length: channels }, () => new Float32Array(total));
  let at = 0;
  for (const r of results) {
    if (!r.samplesDecoded) continue;
    for (let c = 0; c < channels; ++c) joined[c].set(r.channelData[c], at);
    at += r.samplesDecoded;
  }
  return joined;
}

// Everything a reader gives from where it is, in reads of n.
export function readAll(reader, n = 4096) {
  const results = [];
  for (;;) {
    const result = reader.read(n);
    if (!result.samplesDecoded) break;
    results.push(result);
  }
  return joinResults(results);
}

export const read = (path) => new Uint8Array(readFileSync(path));

// A deterministic generator, so that a failing cut can be replayed.
export function random(seed) {
  let state = seed >>> 0;
  return () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
}

// ID3v2.3 frames, built from meaning: text frames and one picture.
function id3Frame(id, body) {
  const header = new Uint8Array(10);
  header.set(new TextEncoder().encode(id));
  new DataView(header.buffer).setUint32(4, body.length);
  return concat(header, body);
}

export function id3v2(texts, picture) {
  const frames = Object.entries(texts).map(([id, text]) =>
    id3Frame(id, concat(Uint8Array.of(3), new TextEncoder().encode(text))));
  if (picture) {
    const mime = new TextEncoder().encode(`${picture.mime}\0`);
    frames.push(id3Frame("APIC", concat(Uint8Array.of(0), mime, Uint8Array.of(picture.type, 0),
      picture.data)));
  }
  const body = concat(...frames);
  const size = body.length;
  const header = Uint8Array.of(0x49, 0x44, 0x33, 3, 0, 0, (size >> 21) & 127, (size >> 14) & 127,
    (size >> 7) & 127, size & 127);
  return concat(header, body);
}

export function concat(...parts) {
  const out = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}
