// The browser test's page: decodes in the page and in a Worker and hashes the bits, so that the
// test compares them with Node's; plays a Layer II file through Web Audio, which decodeAudioData
// refuses.
import { AuloDecoder, AuloDecoderWebWorker, moduleKind, open } from "/js/aulo.js";

// FNV-1a (64-bit) of the interleaved float bytes, as js/test/browser.test.js computes it.
function hash(channelData) {
  const channels = channelData.length, length = channels ? channelData[0].length : 0;
  const interleaved = new Float32Array(length * channels);
  for (let c = 0; c < channels; ++c)
    for (let i = 0; i < length; ++i) interleaved[i * channels + c] = channelData[c][i];
  let h = 0xcbf29ce484222325n;
  for (const byte of new Uint8Array(interleaved.buffer))
    h = BigInt.asUintN(64, (h ^ BigInt(byte)) * 0x100000001b3n);
  return h.toString(16).padStart(16, "0");
}

function join(results) {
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

async function bytesOf(url) {
  return new Uint8Array(await (await fetch(url)).arrayBuffer());
}

async function decodeInChunks(decoder, bytes) {
  await decoder.ready;
  const results = [];
  for (let at = 0; at < bytes.length; at += 3001)
    results.push(await decoder.decode(bytes.subarray(at, at + 3001)));
  results.push(await decoder.flush());
  await decoder.free();
  return join(results);
}

async function readWhole(bytes) {
  const reader = await open(bytes);
  const results = [];
  for (let r; (r = reader.read(5000)).samplesDecoded;) results.push(r);
  reader.close();
  return join(results);
}

// Hashes of every way of decoding each file.
window.decodeAll = async (urls) => {
  const out = { module: moduleKind(), files: {} };
  for (const url of urls) {
    const bytes = await bytesOf(url);
    out.files[url] = {
      reader: hash(await readWhole(bytes)),
      decoder: hash(await decodeInChunks(new AuloDecoder(), bytes)),
      worker: hash(await decodeInChunks(new AuloDecoderWebWorker(), bytes)),
    };
  }
  return out;
};

// decodeAudioData's verdict on a file, and aulo's samples of it played through Web Audio: an
// OfflineAudioContext at the file's own rate renders them, which must give them back unchanged.
window.playThroughWebAudio = async (url) => {
  const bytes = await bytesOf(url);
  let decodeAudioData;
  try {
    await new OfflineAudioContext(2, 1, 44100).decodeAudioData(bytes.slice().buffer);
    decodeAudioData = "decoded";
  } catch (error) {
    decodeAudioData = `${error.name}: ${error.message}`;
  }
  const reader = await open(bytes);
  const { sampleRate, channels } = reader.info;
  const { channelData, samplesDecoded } = reader.read(reader.length);
  reader.close();
  const context = new OfflineAudioContext(channels, samplesDecoded, sampleRate);
  const buffer = context.createBuffer(channels, samplesDecoded, sampleRate);
  channelData.forEach((channel, c) => buffer.copyToChannel(channel, c));
  const source = context.createBufferSource();
  source.buffer = buffer;
  source.connect(context.destination);
  source.start();
  const rendered = await context.startRendering();
  const back = Array.from({ length: channels }, (_, c) => rendered.getChannelData(c));
  const peak = Math.max(...channelData.map((c) => c.reduce((m, v) => Math.max(m, Math.abs(v)), 0)));
  return { decodeAudioData, samples: samplesDecoded, peak, same: hash(back) === hash(channelData) };
};
window.pageReady = true;
