// Runs a WASI program (a .wasm file of the WebAssembly build) under Node: the arguments after
// it are its own, it sees the whole file system and the environment, and its exit status is
// Node's. Usage: node --experimental-wasi-unstable-preview1 scripts/wasi-run.mjs PROGRAM.wasm
// [ARGUMENT...] (Node 18 needs the flag, later ones take it as a no-op).
import { existsSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import process from 'node:process';
import { WASI } from 'node:wasi';

// Node says once per process that its WASI is experimental; the programs' output is what counts.
process.removeAllListeners('warning');

// The program's current directory is the root: arguments that name files relative to ours
// are given as absolute paths.
const [program, ...args] = process.argv.slice(2);
const absolute = (arg) => (!path.isAbsolute(arg) && existsSync(arg) ? path.resolve(arg) : arg);
const wasi = new WASI({
  version: 'preview1',
  args: [program, ...args.map(absolute)],
  env: process.env,
  preopens: { '/': '/' },
  returnOnExit: true,
});
// The imports by their name rather than getImportObject(), which Debian's Node 18 lacks.
const module = await WebAssembly.compile(await readFile(program));
const instance = await WebAssembly.instantiate(module, { wasi_snapshot_preview1: wasi.wasiImport });
process.exitCode = wasi.start(instance);
