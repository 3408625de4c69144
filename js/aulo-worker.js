// The worker side of AuloDecoderWebWorker: one AuloDecoder, driven by messages
// { id, method, args }, answering { id, result } or { id, error } with the channel buffers
// transferred.
import { AuloDecoder } from "./aulo.js";

const port = typeof self === "object" ? self : (await import("node:worker_threads")).parentPort;
let decoder = null;

const methods = {
  async init(options) {
    decoder = new AuloDecoder(options);
    await decoder.ready;
  },
  decode: (chunk) => decoder.decode(chunk),
  flush: () => decoder.flush(),
  reset: () => decoder.reset(),
  free() {
    decoder.free();
    decoder = null;
  },
};

async function answer({ id, method, args }) {
  try {
    const result = await methods[method](...args);
    const transfer = result?.channelData?.map((channel) => channel.buffer) ?? [];
    port.postMessage({ id, result }, transfer);
  } catch (error) {
    port.postMessage({ id, error: { code: error.code ?? -1, message: error.message } });
  }
}

if (typeof self === "object") self.onmessage = (event) => answer(event.data);
else port.on("message", answer);
