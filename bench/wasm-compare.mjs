// Times aulo's WebAssembly build (bench/wasm-bench.c, with and without SIMD128) against the npm
// package mpg123-decoder in the same Node, by CPU time, on the bench files of bench/compare.
//
// Usage: node bench/wasm-compare.mjs BUILD_DIR [NAME=]FILE... (bench/wasm-compare builds and
// runs it)
//   BUILD_DIR holds build-wasm/ and build-wasm-simd/ (each with wasm-bench.wasm) and
//   node_modules/mpg123-decoder.
// Each decoder decodes each file once to warm up (Node compiles hot WebAssembly code again),
// then PASSES times (5), in ROUNDS rounds (3) that alternate the decoders. aulo goes through
// its reader to s16 in blocks; mpg123-decoder decodes the whole file to float32 channels, as
// its users call it.
import { closeSync, openSync, readFileSync, unlinkSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import process from 'node:process';
import { WASI } from 'node:wasi';

process.removeAllListeners('warning');

const [buildDir, ...names] = process.argv.slice(2);
// Each file with the name its row gets: NAME=FILE, or the file's own name.
const files = names.map((arg) => {
  const [name, file] = arg.includes('=') ? arg.split('=', 2) : [path.basename(arg), arg];
  return { name, file: path.resolve(file) };
});
const passes = Number(process.env.PASSES ?? 5);
const rounds = Number(process.env.ROUNDS ?? 3);
const { MPEGDecoder } = await import(
  path.resolve(buildDir, 'node_modules/mpg123-decoder/index.js')
);

const cpu = () => {
  const { user, system } = process.cpuUsage();
  return (user + system) / 1e6;
};

// aulo: the WASI program's own count of CPU seconds for its passes (it warms up first), from
// its output line, which goes to a scratch file.
function aulo(module, file) {
  const scratch = path.join(os.tmpdir(), `wasm-bench-${process.pid}.txt`);
  const out = openSync(scratch, 'w+');
  const wasi = new WASI({
    version: 'preview1',
    args: ['wasm-bench', file, String(passes)],
    env: {},
    preopens: { '/': '/' },
    returnOnExit: true,
    stdout: out,
  });
  const status = wasi.start(
    new WebAssembly.Instance(module, { wasi_snapshot_preview1: wasi.wasiImport }),
  );
  closeSync(out);
  const line = readFileSync(scratch, 'utf8');
  unlinkSync(scratch);
  if (status !== 0) throw new Error(`wasm-bench failed on ${file}`);
  return line;
}

async function mpg123(file) {
  const data = new Uint8Array(readFileSync(file));
  const decode = async () => {
    const decoder = new MPEGDecoder();
    await decoder.ready;
    const { samplesDecoded, sampleRate } = decoder.decode(data);
    decoder.free();
    return samplesDecoded / sampleRate;
  };
  await decode();
  let audio = 0;
  const start = cpu();
  for (let i = 0; i < passes; ++i) audio += await decode();
  return { audio, seconds: cpu() - start };
}

const modules = {
  'aulo-simd128': new WebAssembly.Module(
    readFileSync(path.join(buildDir, 'build-wasm-simd/wasm-bench.wasm')),
  ),
  'aulo-portable': new WebAssembly.Module(
    readFileSync(path.join(buildDir, 'build-wasm/wasm-bench.wasm')),
  ),
};
console.log(
  '| file | aulo SIMD128 | aulo portable | mpg123-decoder | ' +
    "SIMD128 speed / mpg123-decoder's | portable / mpg123-decoder's |",
);
console.log('|---|---:|---:|---:|---:|---:|');
for (const { name, file } of files) {
  const speeds = { 'aulo-simd128': [], 'aulo-portable': [], mpg123: [] };
  for (let r = 0; r < rounds; ++r) {
    for (const [decoder, module] of Object.entries(modules)) {
      const [, audio, seconds] = aulo(module, file).trim().split(' ');
      speeds[decoder].push(Number(audio) / Number(seconds));
    }
    const { audio, seconds } = await mpg123(file);
    speeds.mpg123.push(audio / seconds);
  }
  const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
  const s = Object.fromEntries(Object.entries(speeds).map(([k, v]) => [k, median(v)]));
  const ratio = (k) => median(speeds[k].map((v, i) => v / speeds.mpg123[i])).toFixed(2);
  console.log(
    `| ${name} | ${s['aulo-simd128'].toFixed(0)} | ` +
      `${s['aulo-portable'].toFixed(0)} | ${s.mpg123.toFixed(0)} | ` +
      `${ratio('aulo-simd128')} | ${ratio('aulo-portable')} |`,
  );
}
console.log(
  '\nSpeeds in seconds of audio per second of CPU, medians of the rounds; ratios are ' +
    'medians of the per-round ratios.',
);
