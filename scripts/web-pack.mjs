// Readies the web edition's static folder for publishing, run by scripts/web-build.sh after the
// build: writes velmaron-files.json, the size of every file the player fetches (so the page
// can show its progress in the bytes it will end with, and tell a file cut short on the way
// from one delivered whole, whatever the server's compression), then a brotli and a gzip copy
// beside every file worth compressing, which scripts/web-serve.mjs sends to browsers that take
// them. A copy is made again only when its file is newer; the same files give the same bytes.
//   node scripts/web-pack.mjs FOLDER
import { readdirSync, readFileSync, statSync, writeFileSync, utimesSync } from "node:fs";
import { join, extname } from "node:path";
import { brotliCompressSync, gzipSync, constants } from "node:zlib";

const folder = process.argv[2];
if (!folder || process.argv.length !== 3) {
  console.error("usage: node web-pack.mjs FOLDER");
  process.exit(64);
}

// What the player fetches before its Start button is enabled, in the order it asks for them.
const player = ["velmaron.js", "velmaron.worker.js", "velmaron.wasm", "velmaron.data"];
const sizes = {};
for (const name of player) {
  try {
    sizes[name] = statSync(join(folder, name)).size;
  } catch {
    console.error(`web-pack: ${join(folder, name)} is missing`);
    process.exit(1);
  }
}
const manifest = join(folder, "velmaron-files.json");
const text = JSON.stringify(sizes, null, 1) + "\n";
let old = "";
try {
  old = readFileSync(manifest, "utf8");
} catch {}
// Rewritten only when it changes, so that its validators stay and a reload costs nothing.
if (old !== text) writeFileSync(manifest, text);

const compressible = new Set([".html", ".js", ".mjs", ".css", ".json", ".wasm", ".data", ".nfo",
                              ".txt", ".svg"]);
let raw = 0;
let packed = 0;
for (const name of readdirSync(folder).sort()) {
  const file = join(folder, name);
  if (!compressible.has(extname(name)) || !statSync(file).isFile()) continue;
  const source = statSync(file);
  const body = readFileSync(file);
  const copies = [
    [".br", () => brotliCompressSync(body, {
      params: {
        [constants.BROTLI_PARAM_QUALITY]: 11,
        [constants.BROTLI_PARAM_SIZE_HINT]: body.length,
        [constants.BROTLI_PARAM_MODE]: extname(name) === ".wasm" || extname(name) === ".data"
          ? constants.BROTLI_MODE_GENERIC : constants.BROTLI_MODE_TEXT,
      },
    })],
    // gzip's header carries no time from node's zlib: the same bytes every build.
    [".gz", () => gzipSync(body, { level: 9 })],
  ];
  raw += body.length;
  for (const [suffix, make] of copies) {
    const copy = file + suffix;
    let fresh = false;
    try {
      fresh = statSync(copy).mtimeMs >= source.mtimeMs;
    } catch {}
    if (!fresh) {
      writeFileSync(copy, make());
      // The copy answers for its file: the same modification time, so both have one date.
      utimesSync(copy, source.atime, source.mtime);
    }
    if (suffix === ".br") packed += statSync(copy).size;
  }
}
console.log(`web-pack: ${raw} bytes, ${packed} as brotli`);
