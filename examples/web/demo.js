// The demo: a file is opened twice, one reader drawing the waveform of the whole file as it
// decodes, the other feeding the AudioWorklet player; a click on the waveform seeks the player's
// reader to that very sample.
import { open } from "../../js/aulo.js";

const $ = (id) => document.getElementById(id);
const canvas = $("wave");
const graphics = canvas.getContext("2d");
// The waveform is drawn off screen; the canvas shows it with the play position over it.
const wave = document.createElement("canvas");
wave.width = canvas.width;
wave.height = canvas.height;
const waveGraphics = wave.getContext("2d");
const BLOCK = 4608; // samples per channel read at a time
const AHEAD = 1.5; // seconds of PCM kept queued in the player

// What the page shows, also read by the browser test.
export const state = { info: null, length: 0, drawn: 0, position: 0, playing: false, error: null };
window.demo = state;

let waveReader = null, playReader = null, context = null, player = null;
let start = 0; // the sample the player's queue began at
let played = 0; // as the player last told, for the seek it last heard of
let generation = 0; // seeks made

function time(samples) {
  const rate = state.info?.sampleRate || 1;
  const seconds = samples / rate;
  const minutes = Math.floor(seconds / 60);
  return `${minutes}:${(seconds - 60 * minutes).toFixed(3).padStart(6, "0")}`;
}

function showInfo(reader) {
  const { info } = reader;
  const rows = {
    Stream: `MPEG-${info.version} Layer ${"I".repeat(info.layer)}, ${info.mode}`,
    "Sample rate": `${info.sampleRate} Hz, ${info.channels} channel${info.channels > 1 ? "s" : ""}`,
    Bitrate: `${Math.round(info.bitrate / 1000)} kbit/s${info.vbr ? " (VBR)" : ""}`,
    Frames: info.frames,
    Encoder: info.encoder ? `${info.encoder}, delay ${info.delay}, padding ${info.padding}` : "—",
    Length: `${reader.length} samples`,
  };
  for (const key of ["title", "artist", "album", "year", "track", "genre"]) {
    const value = reader.tag(key);
    if (value) rows[key[0].toUpperCase() + key.slice(1)] = value;
  }
  $("info").replaceChildren(...Object.entries(rows).flatMap(([key, value]) => {
    const dt = document.createElement("dt"), dd = document.createElement("dd");
    dt.textContent = key;
    dd.textContent = value;
    return [dt, dd];
  }));
  $("duration").textContent = time(reader.length);
}

// The waveform: per pixel column the lowest and highest sample of every channel, drawn as the
// reader gets there, yielding to the page between slices.
async function drawWaveform(reader, length) {
  const { width, height } = wave;
  waveGraphics.clearRect(0, 0, width, height);
  waveGraphics.fillStyle = "#3a6ea5";
  let sample = 0, column = 0, low = 1, high = -1;
  for (;;) {
    const { channelData, samplesDecoded } = reader.read(BLOCK * 4);
    if (!samplesDecoded || reader !== waveReader) break;
    for (let i = 0; i < samplesDecoded; ++i, ++sample) {
      for (const channel of channelData) {
        low = Math.min(low, channel[i]);
        high = Math.max(high, channel[i]);
      }
      const next = Math.floor(((sample + 1) * width) / length);
      if (next > column) {
        const top = ((1 - Math.min(high, 1)) * height) / 2;
        const bottom = ((1 - Math.max(low, -1)) * height) / 2;
        waveGraphics.fillRect(column, top, next - column, Math.max(1, bottom - top));
        column = next;
        low = 1;
        high = -1;
      }
    }
    state.drawn = sample;
    show();
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
}

// The waveform so far and the play position over it.
function show() {
  graphics.clearRect(0, 0, canvas.width, canvas.height);
  graphics.drawImage(wave, 0, 0);
  if (!state.length) return;
  graphics.fillStyle = "#d33";
  graphics.fillRect(Math.floor((state.position * canvas.width) / state.length), 0, 2,
    canvas.height);
}

// Keeps AHEAD seconds queued in the player, read from the play reader.
let sent = 0; // samples posted to the player since the last seek
function feedPlayer() {
  if (!playReader || !player) return;
  while (sent - played < AHEAD * state.info.sampleRate) {
    const { channelData, samplesDecoded } = playReader.read(BLOCK);
    if (!samplesDecoded) break;
    player.port.postMessage({ channelData }, channelData.map((c) => c.buffer));
    sent += samplesDecoded;
  }
}

async function startAudio() {
  if (context) return;
  context = new AudioContext({ sampleRate: state.info.sampleRate });
  generation = 0;
  await context.audioWorklet.addModule(new URL("./player.js", import.meta.url));
  player = new AudioWorkletNode(context, "aulo-player", {
    numberOfOutputs: 1, outputChannelCount: [2],
  });
  player.port.onmessage = ({ data }) => {
    if (data.generation !== generation) return;
    played = data.played;
    state.position = Math.min(start + played, state.length);
    $("position").textContent = time(state.position);
    show();
    feedPlayer();
  };
  player.connect(context.destination);
}

function seek(sample) {
  playReader.seek(sample);
  start = sample;
  played = 0;
  sent = 0;
  state.position = sample;
  player?.port.postMessage({ clear: true, generation: ++generation });
  feedPlayer();
  $("position").textContent = time(sample);
  show();
}

async function togglePlay() {
  await startAudio();
  if (state.playing) {
    await context.suspend();
    state.playing = false;
  } else {
    feedPlayer();
    await context.resume();
    state.playing = true;
  }
  $("play").textContent = state.playing ? "Pause" : "Play";
}

async function load(bytes) {
  try {
    waveReader?.close();
    playReader?.close();
    waveReader = await open(bytes);
    playReader = await open(bytes);
    state.info = playReader.info;
    state.length = playReader.length;
    state.drawn = 0;
    if (context) {
      await context.close();
      context = player = null;
      state.playing = false;
    }
    showInfo(playReader);
    seek(0);
    $("play").disabled = false;
    $("play").textContent = "Play";
    await drawWaveform(waveReader, state.length);
  } catch (error) {
    state.error = error.message;
    $("info").textContent = `Cannot play it: ${error.message}`;
  }
}

$("file").addEventListener("change", async (event) => {
  const file = event.target.files[0];
  if (file) await load(new Uint8Array(await file.arrayBuffer()));
});
const drop = $("drop");
drop.addEventListener("dragover", (event) => {
  event.preventDefault();
  drop.classList.add("over");
});
drop.addEventListener("dragleave", () => drop.classList.remove("over"));
drop.addEventListener("drop", async (event) => {
  event.preventDefault();
  drop.classList.remove("over");
  const file = event.dataTransfer.files[0];
  if (file) await load(new Uint8Array(await file.arrayBuffer()));
});
$("play").addEventListener("click", togglePlay);
canvas.addEventListener("click", (event) => {
  if (!playReader) return;
  const box = canvas.getBoundingClientRect();
  const fraction = Math.min(Math.max((event.clientX - box.left) / box.width, 0), 1);
  seek(Math.min(Math.floor(fraction * state.length), state.length - 1));
});
