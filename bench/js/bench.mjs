// Decode speed in Node of aulo's package against mpg123-decoder, the npm decoder most used:
// each decodes the whole file from memory, fed in 16 KiB chunks as a stream arrives, with
// float output (the only output mpg123-decoder has). Rounds alternate the decoders; the
// medians and the median of the ratios within a round are printed.
//
// Usage: node bench.mjs FILE.mp3 [ROUNDS]
import { readFileSync } from "node:fs";
import { performance } from "node:perf_hooks";

import { MPEGDecoder } from "mpg123-decoder";

import { AuloDecoder, moduleKind, open } from "../../js/aulo.js";

const [file, roundsArgument = "7"] = process.argv.slice(2);
const bytes = new Uint8Array(readFileSync(file));
const rounds = Number(roundsArgument);
const CHUNK = 16384;

async function timeStream(make) {
  const decoder = make();
  await decoder.ready;
  const start = performance.now();
  let samples = 0;
  for (let at = 0; at < bytes.length; at += CHUNK)
    samples += decoder.decode(bytes.subarray(at, at + CHUNK)).samplesDecoded;
  if (decoder.flush) samples += decoder.flush().samplesDecoded;
  const seconds = (performance.now() - start) / 1000;
  decoder.free();
  return { seconds, samples };
}

async function timeReader() {
  const reader = await open(bytes);
  const start = performance.now();
  let samples = 0;
  for (let r; (r = reader.read(CHUNK)).samplesDecoded;) samples += r.samplesDecoded;
  const seconds = (performance.now() - start) / 1000;
  reader.close();
  return { seconds, samples };
}

const runs = {
  "mpg123-decoder": () => timeStream(() => new MPEGDecoder()),
  ...(process.env.AULO_NO_FEED ? {} : { "aulo decode": () => timeStream(() => new AuloDecoder()) }),
  "aulo read": timeReader,
};
const times = Object.fromEntries(Object.keys(runs).map((name) => [name, []]));
const ratios = Object.fromEntries(Object.keys(runs).map((name) => [name, []]));
for (let round = 0; round < rounds; ++round) {
  const names = Object.keys(runs);
  const order = names.slice(round % names.length).concat(names.slice(0, round % names.length));
  const seconds = {};
  for (const name of order) seconds[name] = (await runs[name]()).seconds;
  for (const name of names) {
    times[name].push(seconds[name]);
    ratios[name].push(seconds["mpg123-decoder"] / seconds[name]);
  }
}
const median = (values) => values.slice().sort((a, b) => a - b)[values.length >> 1];
console.log(`${file}, ${rounds} rounds, aulo module: ${moduleKind()}, Node ${process.version}`);
console.log("| decoder | median s | range s | speed against mpg123-decoder |");
console.log("|---|---:|---:|---:|");
for (const name of Object.keys(runs)) {
  const t = times[name];
  console.log(`| ${name} | ${median(t).toFixed(3)} | ${Math.min(...t).toFixed(3)}–` +
    `${Math.max(...t).toFixed(3)} | ${median(ratios[name]).toFixed(2)}× |`);
}
