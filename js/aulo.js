// aulo for JavaScript: the library's WebAssembly module, with a streaming decoder shaped like
// mpg123-decoder's and a reader over a whole file in memory. Each decoder and reader has its
// own instance of the module (its own memory), so free() and close() give all of it back.

// The smallest module with a SIMD128 instruction: engines that validate it run the SIMD build.
// (func (result v128) i32.const 0 i8x16.splat)
const SIMD_PROBE = new Uint8Array([
  0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 8, 1, 6, 0, 65, 0, 253,
  15, 11,
]);

const MODES = ["single channel", "dual channel", "joint stereo", "stereo"];
const NOTICE_DAMAGE = 3;
const NOTICE_TRUNCATED = 4;
const ERROR_NEED_INPUT = 0x0046;
const PCM_S16 = 1;
const OPTION_IGNORECRC = 0x0001;
const OPTION_HALFSAMPLERATE = 0x0002;
const OPTION_NO_GAPLESS = 0x0100;
// Samples per channel a decode asks of its first read (0.74 s at 44.1 kHz); it asks for as many
// as its largest result so far had, up to READ_MOST, so that a chunk's samples come in one read
// and need no joining.
const READ_BLOCK = 32768;
const READ_MOST = 1 << 20;

/** An error of the library: `code` is its AULO_ERROR_* number, `message` its own message. */
export class AuloError extends Error {
  constructor(code, message) {
    super(message);
    this.name = "AuloError";
    this.code = code;
  }
}

let compiled = null;

/** Which module this engine runs: "simd128" where it validates SIMD128, else "portable". */
export function moduleKind() {
  return WebAssembly.validate(SIMD_PROBE) ? "simd128" : "portable";
}

async function fetchModule(url) {
  if (url.protocol === "file:") {
    const { readFile } = await import("node:fs/promises");
    return WebAssembly.compile(await readFile(url));
  }
  const response = await fetch(url);
  if (!response.ok) throw new Error(`aulo: cannot load ${url} (HTTP ${response.status})`);
  // Compiled as it arrives when the server says what it is; else from the bytes.
  if (WebAssembly.compileStreaming &&
    response.headers.get("content-type")?.startsWith("application/wasm"))
    return WebAssembly.compileStreaming(response);
  return WebAssembly.compile(await response.arrayBuffer());
}

function compileModule() {
  if (!compiled) {
    const name = moduleKind() === "simd128" ? "./aulo-simd.wasm" : "./aulo.wasm";
    compiled = fetchModule(new URL(name, import.meta.url));
  }
  return compiled;
}

// The WASI calls the library's C runtime imports. No environment (so AULO_KERNELS is unset) and
// no files: the memory and fed readers never open one.
function wasiImports(state) {
  const EBADF = 8;
  const view = () => new DataView(state.memory.buffer);
  return {
    wasi_snapshot_preview1: {
      environ_sizes_get(count, size) {
        view().setUint32(count, 0, true);
        view().setUint32(size, 0, true);
        return 0;
      },
      environ_get: () => 0,
      fd_close: () => EBADF,
      fd_read: () => EBADF,
      fd_seek: () => EBADF,
      fd_write: () => EBADF,
      proc_exit(code) {
        throw new AuloError(-1, `aulo's module exited (${code})`);
      },
    },
  };
}

// One instance of the module, with the helpers that move bytes and strings across.
class Module {
  constructor(instance, state) {
    this.x = instance.exports;
    this.memory = state.memory;
    this.words = this.x.malloc(64);
  }

  static async create() {
    const state = {};
    const instance = await WebAssembly.instantiate(await compileModule(), wasiImports(state));
    state.memory = instance.exports.memory;
    instance.exports._initialize();
    return new Module(instance, state);
  }

  bytes(offset, length) {
    return new Uint8Array(this.memory.buffer, offset, length);
  }

  int32(offset, count) {
    return new Int32Array(this.memory.buffer, offset, count);
  }

  floats(offset, count) {
    return new Float32Array(this.memory.buffer, offset, count);
  }

  string(offset) {
    if (!offset) return null;
    const bytes = new Uint8Array(this.memory.buffer, offset);
    return new TextDecoder().decode(bytes.subarray(0, bytes.indexOf(0)));
  }

  // A NUL-terminated copy of text in the module's memory; the caller frees it.
  cString(text) {
    const encoded = new TextEncoder().encode(text);
    const at = this.alloc(encoded.length + 1);
    this.bytes(at, encoded.length + 1).set(encoded);
    this.bytes(at + encoded.length, 1)[0] = 0;
    return at;
  }

  alloc(size) {
    const at = this.x.malloc(size);
    if (!at) throw this.error(0x0031);
    return at;
  }

  error(code) {
    return new AuloError(code, this.string(this.x.aulo_errorstr(code)) ?? `error ${code}`);
  }
}

function readerOptions({ gapless = true, halfRate = false, ignoreCrc = false } = {}) {
  return (
    (gapless ? 0 : OPTION_NO_GAPLESS) |
    (halfRate ? OPTION_HALFSAMPLERATE : 0) |
    (ignoreCrc ? OPTION_IGNORECRC : 0)
  );
}

// A reader handle inside one module, with the buffers its reads go through.
class ReaderCore {
  constructor(module, handle) {
    this.m = module;
    this.handle = handle;
    this.room = 0;
    this.pcm = 0;
    this.scratch = 0;
  }

  check(result) {
    if (result < 0) throw this.m.error(this.m.x.aulo_reader_error(this.handle));
    return result;
  }

  // After a call that failed: null when a fed reader only needs more input, else it throws.
  needsInput() {
    const code = this.m.x.aulo_reader_error(this.handle);
    if (code === ERROR_NEED_INPUT) return null;
    throw this.m.error(code);
  }

  // The PCM's sample rate and channels, or null while a fed reader waits for its first frame.
  format() {
    const m = this.m;
    if (m.x.aulo_js_info(this.handle, m.words) !== 0) return this.needsInput();
    const w = m.int32(m.words, 5);
    return { sampleRate: w[3], channels: w[4] };
  }

  info() {
    const m = this.m;
    this.check(m.x.aulo_js_info(this.handle, m.words));
    const w = m.int32(m.words, 16);
    const frames = w[10] + w[11] * 2 ** 32;
    return {
      version: w[0] === 25 ? 2.5 : w[0],
      layer: w[1],
      mode: MODES[w[2]],
      sampleRate: w[3],
      channels: w[4],
      samplesPerFrame: w[5],
      bitrate: w[6],
      vbr: (w[7] & 1) !== 0,
      infoFrame: m.string(w[14]) || null,
      encoder: m.string(w[15]) || null,
      delay: w[8],
      padding: w[9],
      frames: frames < 0 ? null : frames,
    };
  }

  ensureRoom(samples) {
    if (samples <= this.room) return;
    this.m.x.free(this.pcm);
    this.m.x.free(this.scratch);
    this.pcm = this.scratch = 0;
    this.room = 0;
    this.pcm = this.m.alloc(samples * 8);
    this.scratch = this.m.alloc(samples * 8);
    this.room = samples;
  }

  // Up to `samples` per channel as one Float32Array a channel; null at the end or, for a fed
  // reader, when it needs more input.
  readPlanar(samples, channels) {
    this.ensureRoom(samples);
    const got = this.m.x.aulo_js_read_planar(this.handle, this.pcm, this.scratch, samples,
      channels);
    if (got < 0) return this.needsInput();
    if (got === 0) return null;
    const channelData = [];
    for (let c = 0; c < channels; ++c)
      channelData.push(this.m.floats(this.pcm + c * samples * 4, got).slice());
    return channelData;
  }

  // Errors the library noticed since the last call, in mpg123-decoder's shape.
  errors() {
    const m = this.m;
    const errors = [];
    while (m.x.aulo_js_notice(this.handle, m.words)) {
      const w = m.int32(m.words, 8);
      if (w[0] !== NOTICE_DAMAGE && w[0] !== NOTICE_TRUNCATED) continue;
      errors.push({
        message: w[0] === NOTICE_TRUNCATED ? "truncated: last frame incomplete"
          : m.error(w[1]).message,
        code: w[1],
        frameLength: w[6],
        inputBytes: w[2] + w[3] * 2 ** 32,
        outputSamples: w[4] + w[5] * 2 ** 32,
      });
    }
    return errors;
  }

  close() {
    if (!this.handle) return;
    this.m.x.aulo_reader_close(this.handle);
    this.m.x.free(this.pcm);
    this.m.x.free(this.scratch);
    this.handle = 0;
  }
}

// Joins blocks of planar samples into one Float32Array a channel.
function joinBlocks(blocks, channels) {
  const total = blocks.reduce((sum, block) => sum + block[0].length, 0);
  const channelData = [];
  for (let c = 0; c < channels; ++c) {
    if (blocks.length === 1) {
      channelData.push(blocks[0][c]);
      continue;
    }
    const joined = new Float32Array(total);
    let at = 0;
    for (const block of blocks) {
      joined.set(block[c], at);
      at += block[c].length;
    }
    channelData.push(joined);
  }
  return { channelData, samplesDecoded: total };
}

/**
 * Decodes MPEG audio as it arrives, chunk by chunk: any cut of the bytes gives the same samples.
 * Its results have mpg123-decoder's shape; a mono stream gives one channel.
 */
export class AuloDecoder {
  constructor(options = {}) {
    this.options = readerOptions(options);
    this.core = null;
    this.ready = Module.create().then((module) => {
      this.m = module;
      this.open();
    });
  }

  open() {
    const m = this.m;
    const handle = m.x.aulo_reader_open_feed(this.options, m.words);
    if (!handle) throw m.error(m.int32(m.words, 1)[0]);
    this.core = new ReaderCore(m, handle);
    this.input = 0;
    this.inputRoom = 0;
    this.readSize = READ_BLOCK;
  }

  live() {
    if (!this.core?.handle) throw new AuloError(0x0045, "the decoder is not ready or was freed");
    return this.core;
  }

  feed(chunk) {
    const core = this.live();
    const bytes = chunk instanceof Uint8Array ? chunk : new Uint8Array(chunk);
    if (bytes.length > this.inputRoom) {
      this.m.x.free(this.input);
      this.input = 0;
      this.inputRoom = 0;
      this.input = this.m.alloc(bytes.length);
      this.inputRoom = bytes.length;
    }
    this.m.bytes(this.input, bytes.length).set(bytes);
    core.check(this.m.x.aulo_reader_feed(core.handle, this.input, bytes.length));
  }

  // Everything the bytes fed so far give, up to a change of format.
  drain() {
    const core = this.live();
    const blocks = [];
    let format = null;
    for (;;) {
      const now = core.format();
      if (!now) break;
      if (format && (now.channels !== format.channels || now.sampleRate !== format.sampleRate))
        break;
      format = now;
      const block = core.readPlanar(this.readSize, format.channels);
      if (!block) break;
      blocks.push(block);
    }
    const errors = core.errors();
    if (!blocks.length) return { channelData: [], samplesDecoded: 0, sampleRate: 0, errors };
    const joined = joinBlocks(blocks, format.channels);
    this.readSize = Math.min(Math.max(this.readSize, joined.samplesDecoded + 4608), READ_MOST);
    return { ...joined, sampleRate: format.sampleRate, errors };
  }

  /** Takes the next bytes of the stream (Uint8Array, in order); gives the samples they complete. */
  decode(chunk) {
    this.feed(chunk);
    return this.drain();
  }

  /** At the end of the stream: the samples its last bytes held. */
  flush() {
    const core = this.live();
    core.check(this.m.x.aulo_reader_feed_end(core.handle));
    return this.drain();
  }

  /** Forgets the stream: the next decode starts a new one. */
  reset() {
    this.live().close();
    this.open();
  }

  /** Gives back the module's memory; the decoder is then unusable. */
  free() {
    this.core?.close();
    this.core = null;
    this.m = null;
  }
}

/** A whole stream in memory: info, exact length, seeking to the sample, PCM reads and tags. */
export class AuloReader {
  constructor(module, handle) {
    this.core = new ReaderCore(module, handle);
    this.m = module;
    this.length = Number(this.core.check(module.x.aulo_reader_length(handle)));
  }

  live() {
    if (!this.core.handle) throw new AuloError(0x0045, "the reader is closed");
    return this.core;
  }

  /** The stream as it is read now (see the README). */
  get info() {
    return this.live().info();
  }

  /** Makes the next read start at sample `sample` (per channel) of the whole output, exactly. */
  seek(sample) {
    const core = this.live();
    if (!Number.isInteger(sample) || sample < 0) throw this.m.error(0x0045);
    core.check(this.m.x.aulo_reader_seek(core.handle, BigInt(sample)));
  }

  /** The next sample to be read. */
  tell() {
    return Number(this.m.x.aulo_reader_tell(this.live().handle));
  }

  /**
   * Up to n samples per channel: { channelData, samplesDecoded, sampleRate } as floats, or with
   * "s16" { data (interleaved Int16Array), channels, samplesDecoded, sampleRate }. Fewer at the
   * end, and at a change of format (info then tells the new one).
   */
  read(n, format = "f32") {
    const core = this.live();
    const { channels, sampleRate } = core.format();
    if (format === "s16") return this.readS16(n, channels, sampleRate);
    if (format !== "f32") throw this.m.error(0x0045);
    const block = core.readPlanar(n, channels);
    if (!block) return { channelData: [], samplesDecoded: 0, sampleRate, errors: core.errors() };
    return { channelData: block, samplesDecoded: block[0].length, sampleRate,
      errors: core.errors() };
  }

  readS16(n, channels, sampleRate) {
    const core = this.core;
    core.ensureRoom(n);
    const got = core.check(this.m.x.aulo_reader_read(core.handle, core.pcm, n, PCM_S16));
    const data = new Int16Array(this.m.memory.buffer, core.pcm, got * channels).slice();
    return { data, channels, samplesDecoded: got, sampleRate, errors: core.errors() };
  }

  /** A tag's text ("title", "artist", "album", "year", "track", "genre", "comment", an ID3v2
   * frame id, "APE:Key"), or null. */
  tag(key) {
    const core = this.live();
    const at = this.m.cString(key);
    const value = this.m.string(this.m.x.aulo_reader_tag(core.handle, at));
    this.m.x.free(at);
    return value;
  }

  /** The first attached picture: { type, mime, data }, or null. */
  picture() {
    const core = this.live();
    if (this.m.x.aulo_js_picture(core.handle, this.m.words) !== 0) return null;
    const [type, mime, data, size] = this.m.int32(this.m.words, 4);
    return { type, mime: this.m.string(mime), data: this.m.bytes(data, size).slice() };
  }

  /** Closes the reader and gives back the module's memory. */
  close() {
    this.core.close();
    this.m = null;
  }
}

/** Opens a whole stream (Uint8Array or ArrayBuffer); options { gapless, halfRate, ignoreCrc }. */
export async function open(bytes, options = {}) {
  const source = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  const m = await Module.create();
  // The reader reads the bytes in place: they stay in the module's memory until close.
  const data = m.alloc(Math.max(source.length, 1));
  m.bytes(data, source.length).set(source);
  const handle = m.x.aulo_reader_open_memory(data, source.length, readerOptions(options),
    m.words);
  if (!handle) throw m.error(m.int32(m.words, 1)[0]);
  return new AuloReader(m, handle);
}

/**
 * AuloDecoder on a worker (a Web Worker, or worker_threads in Node): the same methods, each
 * returning a Promise; the channel buffers are transferred, not copied.
 */
export class AuloDecoderWebWorker {
  constructor(options = {}) {
    this.calls = new Map();
    this.next = 0;
    this.ready = this.start(options);
  }

  async start(options) {
    const url = new URL("./aulo-worker.js", import.meta.url);
    if (typeof Worker === "function") {
      this.worker = new Worker(url, { type: "module" });
      this.worker.onmessage = (event) => this.answer(event.data);
    } else {
      const { Worker: NodeWorker } = await import("node:worker_threads");
      this.worker = new NodeWorker(url);
      this.worker.on("message", (data) => this.answer(data));
      // Node keeps running for the worker only while a call waits for its answer.
      this.worker.unref();
      this.node = true;
    }
    return this.call("init", [options]);
  }

  answer({ id, result, error }) {
    const call = this.calls.get(id);
    this.calls.delete(id);
    if (this.node && !this.calls.size) this.worker.unref();
    if (error) call.reject(new AuloError(error.code, error.message));
    else call.resolve(result);
  }

  call(method, args, transfer = []) {
    const id = this.next++;
    if (this.node) this.worker.ref();
    return new Promise((resolve, reject) => {
      this.calls.set(id, { resolve, reject });
      this.worker.postMessage({ id, method, args }, transfer);
    });
  }

  async decode(chunk) {
    await this.ready;
    // A copy goes over, so the caller's bytes stay theirs (an ArrayBuffer too, which a view would
    // hand over).
    const copy = new Uint8Array(chunk instanceof ArrayBuffer ? chunk.slice(0) : chunk);
    return this.call("decode", [copy], [copy.buffer]);
  }

  async flush() {
    await this.ready;
    return this.call("flush", []);
  }

  async reset() {
    await this.ready;
    return this.call("reset", []);
  }

  async free() {
    await this.ready.catch(() => {});
    await this.call("free", []);
    this.worker.terminate();
  }
}
