// A real browser: headless Chromium loads pages from a server on 127.0.0.1, decodes in the page
// and in a Worker with the tool's bits, plays a Layer II file that decodeAudioData refuses, and
// drives the demo page (examples/web/): waveform, playback, seeking; its screenshot is kept in
// build-js/demo.png.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createReadStream, existsSync, mkdirSync, mkdtempSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, normalize } from "node:path";
import { after, before, test } from "node:test";

import { root, toolPcm, toolSkip } from "./support.js";

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".wasm": "application/wasm",
  ".mp3": "audio/mpeg", ".mp2": "audio/mpeg", ".mp1": "audio/mpeg" };

// Chromium on the PATH, or where AULO_CHROMIUM says.
function findChromium() {
  if (process.env.AULO_CHROMIUM) return process.env.AULO_CHROMIUM;
  for (const name of ["chromium", "chromium-browser", "google-chrome"]) {
    try {
      return execFileSync("which", [name], { encoding: "utf8" }).trim();
    } catch {
      // not this one
    }
  }
  return null;
}

const chromium = findChromium();
let puppeteer = null;
try {
  puppeteer = (await import("puppeteer-core")).default;
} catch {
  // not installed: npm ci in js/
}
const missing = !chromium ? "no chromium (set AULO_CHROMIUM)"
  : !puppeteer ? "no puppeteer-core (npm ci in js/)" : toolSkip;
if (missing && process.env.CI === "true") throw new Error(`CI=true, but ${missing}`);

let server, browser, origin, profile;

before(async () => {
  if (missing) return;
  server = createServer((request, response) => {
    const { pathname } = new URL(request.url, origin);
    const path = normalize(join(root, decodeURIComponent(pathname)));
    if (request.url === "/favicon.ico") {
      response.writeHead(204).end();
      return;
    }
    if (!path.startsWith(root) || !existsSync(path) || !statSync(path).isFile()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { "content-type": TYPES[extname(path)] ?? "application/octet-stream" });
    createReadStream(path).pipe(response);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
  profile = mkdtempSync(join(tmpdir(), "aulo-chromium-"));
  const args = ["--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--autoplay-policy=no-user-gesture-required", "--disable-dev-shm-usage",
    `--user-data-dir=${profile}`];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  browser = await puppeteer.launch({ executablePath: chromium, args, headless: true });
});

after(async () => {
  await browser?.close();
  server?.close();
  if (profile) rmSync(profile, { recursive: true, force: true });
});

function fnv1a(bytes) {
  let h = 0xcbf29ce484222325n;
  for (const byte of bytes) h = BigInt.asUintN(64, (h ^ BigInt(byte)) * 0x100000001b3n);
  return h.toString(16).padStart(16, "0");
}

async function newPage(path) {
  const page = await browser.newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push(error.message));
  page.on("console", (message) => message.type() === "error" && problems.push(message.text()));
  await page.goto(`${origin}${path}`);
  return { page, problems };
}

test("the page and a Worker decode to the tool's bits", { skip: missing }, async () => {
  const files = ["examples/sample.mp3", "examples/sample.mp1", "tests/data/layer2.mp2",
    "tests/data/tone-22050-mono.mp3"];
  const { page, problems } = await newPage("/js/test/browser/page.html");
  await page.waitForFunction("window.pageReady === true");
  const result = await page.evaluate((urls) => window.decodeAll(urls), files.map((f) => `/${f}`));
  assert.equal(result.module, "simd128", "Chromium runs the SIMD128 module");
  for (const file of files) {
    const expected = fnv1a(toolPcm(join(root, file), "f32"));
    assert.deepEqual(result.files[`/${file}`],
      { reader: expected, decoder: expected, worker: expected }, file);
  }
  assert.deepEqual(problems, []);
  await page.close();
});

test("a Layer II file plays where decodeAudioData refuses it", { skip: missing }, async () => {
  const { page } = await newPage("/js/test/browser/page.html");
  await page.waitForFunction("window.pageReady === true");
  const played = await page.evaluate(() => window.playThroughWebAudio("/tests/data/layer2.mp2"));
  assert.match(played.decodeAudioData, /EncodingError/);
  assert.ok(played.samples > 10000 && played.peak > 0.01, JSON.stringify(played));
  assert.equal(played.same, true, "Web Audio plays aulo's samples as they are");
  await page.close();
});

test("the demo draws, plays and seeks", { skip: missing }, async () => {
  const { page, problems } = await newPage("/examples/web/index.html");
  await page.setViewport({ width: 1100, height: 700 });
  const input = await page.$("#file");
  await input.uploadFile(join(root, "examples/sample.mp3"));
  await page.waitForFunction("window.demo.length > 0 && window.demo.drawn === window.demo.length",
    { timeout: 20000 });
  const inked = await page.evaluate(() => {
    const canvas = document.getElementById("wave");
    const { data } = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height);
    let count = 0;
    for (let i = 3; i < data.length; i += 4) if (data[i]) ++count;
    return count / (canvas.width * canvas.height);
  });
  assert.ok(inked > 0.05, `the waveform covers ${inked} of the canvas`);
  assert.match(await page.$eval("#info", (e) => e.textContent), /LAME3\.100.*198450 samples/s);

  await page.click("#play");
  await page.waitForFunction("window.demo.playing && window.demo.position > 4410",
    { timeout: 10000 });
  const first = await page.evaluate(() => window.demo.position);
  await new Promise((resolve) => setTimeout(resolve, 300));
  const later = await page.evaluate(() => window.demo.position);
  assert.ok(later > first, `the play position advances: ${first}, then ${later}`);

  // A click three quarters along seeks there; playing goes on from that sample.
  const box = await (await page.$("#wave")).boundingBox();
  await page.mouse.click(box.x + box.width * 0.75, box.y + box.height / 2);
  const target = Math.floor(0.75 * 198450);
  await page.waitForFunction((t) => window.demo.position >= t, {}, target - 2000);
  const after = await page.evaluate(() => window.demo.position);
  assert.ok(Math.abs(after - target) < 22050, `seeked near ${target}: ${after}`);
  mkdirSync(join(root, "build-js"), { recursive: true });
  await page.screenshot({ path: join(root, "build-js/demo.png") });
  assert.deepEqual(problems, []);
  await page.close();
});
