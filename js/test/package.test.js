// The package as a user gets it: packed with npm pack, installed from the tarball into an empty
// folder, imported by its name; the module it loads decodes.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import { samples } from "./support.js";

const npm = (args, cwd) => execFileSync("npm", [...args, "--no-audit", "--no-fund", "--silent"],
  { cwd, encoding: "utf8" });

test("the packed tarball installs and decodes", async () => {
  const folder = mkdtempSync(join(tmpdir(), "aulo-package-"));
  try {
    const packed = npm(["pack", "--pack-destination", folder, fileURLToPath(new URL("..",
      import.meta.url))], folder).trim().split("\n").at(-1);
    assert.match(packed, /^aulo-.*\.tgz$/);
    writeFileSync(join(folder, "package.json"), '{ "name": "user", "private": true }');
    npm(["install", `./${packed}`], folder);
    const script = `
      import { readFileSync } from "node:fs";
      import { open, AuloDecoder } from "aulo";
      const reader = await open(readFileSync(${JSON.stringify(samples[0].path)}));
      let total = 0;
      for (let r; (r = reader.read(10000)).samplesDecoded;) total += r.samplesDecoded;
      console.log(JSON.stringify({ length: reader.length, total, decoder: typeof AuloDecoder }));
    `;
    const out = execFileSync("node", ["--input-type=module", "-e", script], { cwd: folder,
      encoding: "utf8" });
    assert.deepEqual(JSON.parse(out), { length: 198450, total: 198450, decoder: "function" });
    const listed = execFileSync("tar", ["tzf", join(folder, packed)], { encoding: "utf8" });
    for (const file of ["aulo.js", "aulo.d.ts", "aulo-worker.js", "aulo.wasm", "aulo-simd.wasm"])
      assert.ok(listed.includes(`package/${file}\n`), `${file} is packed`);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});
