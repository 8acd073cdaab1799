// The web edition's server (scripts/web-serve.sh), started here as a visitor's publisher would:
// what it sends with the built page (the compressed copies by Accept-Encoding, validators and
// 304s, the bytes of a first visit and of a reload), and how it stands up to bad requests and
// bad arguments.
//   node serve_test.mjs FOLDER     (FOLDER: the built static folder, build-web/web)
// Exits 0 when every check holds, 1 with the failed checks listed.
import { spawn, spawnSync } from "node:child_process";
import { createServer, request as httpRequest } from "node:http";
import { cpSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { brotliDecompressSync, gunzipSync } from "node:zlib";
import { checker, root } from "./harness.mjs";

const serve = join(root, "scripts", "web-serve.sh");
const folder = process.argv[2];
if (!folder) {
  console.error("usage: node serve_test.mjs FOLDER");
  process.exit(64);
}

const { check, finish } = checker();

// Starts the server on a free port; resolves with its URL's port and the process.
function start(dir) {
  return new Promise((done, fail) => {
    const child = spawn(serve, ["0", dir], { stdio: ["ignore", "pipe", "pipe"] });
    let out = "";
    child.log = "";
    child.stderr.on("data", (d) => (child.log += d));
    child.stdout.on("data", (d) => {
      out += d;
      const m = out.match(/^serving http:\/\/127\.0\.0\.1:(\d+)\//m);
      if (m) done({ child, port: Number(m[1]) });
    });
    child.on("exit", (code) => fail(new Error(`the server ended (${code}): ${child.log}`)));
  });
}

// One raw request: status, headers and the body's bytes as they came on the wire.
function get(port, path, headers = {}, method = "GET") {
  return new Promise((done, fail) => {
    const r = httpRequest({ host: "127.0.0.1", port, path, method, headers }, (res) => {
      const chunks = [];
      res.on("data", (c) => chunks.push(c));
      res.on("end", () => done({ status: res.statusCode, headers: res.headers,
                                 body: Buffer.concat(chunks) }));
    });
    r.on("error", fail);
    r.end();
  });
}
// The wire's size of an answer: its status line and headers as sent, and its body.
const wire = (r) => Buffer.byteLength(
  `HTTP/1.1 ${r.status} X\r\n` +
  Object.entries(r.headers).map(([k, v]) => `${k}: ${v}\r\n`).join("") + "\r\n") + r.body.length;

// --- Bad arguments and a port in use: one line, the exit code, no stack trace -----------------
for (const [args, code, what] of [
  [["abc", folder], 64, "a port that is no number"],
  [["-1", folder], 64, "a negative port"],
  [["70000", folder], 64, "a port above 65535"],
  [["8080", folder, "extra"], 64, "an argument too many"],
  [["0", join(folder, "no-such-folder")], 66, "a folder without the page"],
]) {
  const r = spawnSync(serve, args, { encoding: "utf8", timeout: 10000 });
  const lines = r.stderr.trim().split("\n");
  check(r.status === code && lines.length === 1 && lines[0].startsWith("web-serve: ") &&
        !/\n\s+at /.test(r.stderr),
        `${what} (${args.join(" ")}): one line and exit ${code} (got ${r.status}: ${r.stderr.trim()})`);
}
{
  const taken = createServer();
  await new Promise((done) => taken.listen(0, "127.0.0.1", done));
  const r = spawnSync(serve, [String(taken.address().port), folder],
                      { encoding: "utf8", timeout: 10000 });
  taken.close();
  const lines = r.stderr.trim().split("\n");
  check(r.status === 69 && lines.length === 1 && /in use/.test(lines[0]),
        `a port in use: one line and exit 69 (got ${r.status}: ${r.stderr.trim()})`);
}

// --- The built page: compression, validators, the bytes of a visit ---------------------------
const { child, port } = await start(folder);
const page = ["/", "/velmaron-layout.js", "/velmaron-page.js", "/velmaron-files.json",
              "/velmaron.js", "/velmaron.worker.js", "/velmaron.wasm", "/velmaron.data",
              "/velmaron-worklet.js"];
for (const path of ["/velmaron.wasm", "/velmaron.data", "/velmaron.js", "/"]) {
  const raw = readFileSync(join(folder, path === "/" ? "index.html" : path));
  for (const [accept, coding, unpack] of [
    ["br", "br", brotliDecompressSync],
    ["gzip, deflate", "gzip", gunzipSync],
    ["gzip;q=0.5, br;q=1", "br", brotliDecompressSync],
    ["br;q=0, gzip", "gzip", gunzipSync],
    ["", undefined, (b) => b],
    ["identity", undefined, (b) => b],
  ]) {
    const r = await get(port, path, accept ? { "Accept-Encoding": accept } : {});
    const ok = r.status === 200 && r.headers["content-encoding"] === coding &&
      /accept-encoding/i.test(r.headers.vary || "") &&
      Number(r.headers["content-length"]) === r.body.length &&
      unpack(r.body).equals(raw) && r.headers["cross-origin-opener-policy"] === "same-origin" &&
      r.headers["cross-origin-embedder-policy"] === "require-corp";
    check(ok, `${path} for Accept-Encoding "${accept}": ${coding || "as it is"}, with Vary, ` +
              `the file's bytes (${r.status}, ${r.headers["content-encoding"]}, ${r.body.length} bytes)`);
  }
  const first = await get(port, path, { "Accept-Encoding": "br" });
  check(first.headers.etag && first.headers["last-modified"] &&
        /no-cache/.test(first.headers["cache-control"] || ""),
        `${path} has an ETag, Last-Modified and Cache-Control`);
  const other = await get(port, path, { "Accept-Encoding": "gzip" });
  check(other.headers.etag !== first.headers.etag, `${path}: each encoding its own ETag`);
  for (const [name, headers, status] of [
    ["its ETag", { "If-None-Match": first.headers.etag }, 304],
    ["its ETag among others", { "If-None-Match": `"x", ${first.headers.etag}` }, 304],
    ["another ETag", { "If-None-Match": '"other"' }, 200],
    ["the gzip copy's ETag", { "If-None-Match": other.headers.etag }, 200],
    ["its date", { "If-Modified-Since": first.headers["last-modified"] }, 304],
    ["a date before it", { "If-Modified-Since": "Mon, 01 Jan 2001 00:00:00 GMT" }, 200],
  ]) {
    const r = await get(port, path, { "Accept-Encoding": "br", ...headers });
    check(r.status === status && (status !== 304 || r.body.length === 0),
          `${path} asked again with ${name}: ${status} (${r.status})`);
  }
}
{
  const head = await get(port, "/velmaron.wasm", { "Accept-Encoding": "br" }, "HEAD");
  check(head.status === 200 && head.body.length === 0 && Number(head.headers["content-length"]) > 0,
        "HEAD gives the headers and no body");
  const post = await get(port, "/", {}, "POST");
  check(post.status === 405, `POST is refused (${post.status})`);
}
// A visit: every file the player fetches before Start; the reload asks with the validators.
let firstBytes = 0;
let reloadBytes = 0;
const tags = {};
for (const path of page) {
  const r = await get(port, path, { "Accept-Encoding": "gzip, deflate, br" });
  firstBytes += wire(r);
  tags[path] = r.headers;
}
for (const path of page) {
  const r = await get(port, path, { "Accept-Encoding": "gzip, deflate, br",
                                    "If-None-Match": tags[path].etag,
                                    "If-Modified-Since": tags[path]["last-modified"] });
  reloadBytes += wire(r);
}
check(firstBytes <= 1200 * 1000, `a first visit takes at most 1.2 MB on the wire (${firstBytes} bytes)`);
check(reloadBytes < 50 * 1000, `a reload takes under 50 KB (${reloadBytes} bytes)`);
console.log(`     first visit ${firstBytes} bytes, reload ${reloadBytes} bytes`);

// --- Bad requests: 400, and the server stays up ----------------------------------------------
for (const path of ["/%", "/%zz", "/a%", "/%C0%AF", "/%ff", "/a%00b"]) {
  const r = await get(port, path);
  check(r.status === 400, `${path}: 400 (${r.status})`);
}
const still = await get(port, "/");
check(still.status === 200, "the server still answers after the malformed URLs");
child.kill();

// --- Nothing outside the folder: climbing paths and links that point out ---------------------
const outside = mkdtempSync(join(tmpdir(), "velmaron-serve-"));
try {
  const site = join(outside, "site");
  cpSync(join(folder, "index.html"), join(site, "index.html"), { recursive: true });
  writeFileSync(join(outside, "secret.txt"), "not for visitors\n");
  writeFileSync(join(site, "inside.txt"), "for visitors\n");
  symlinkSync(join(outside, "secret.txt"), join(site, "link-out.txt"));
  symlinkSync(outside, join(site, "folder-out"));
  symlinkSync(join(site, "inside.txt"), join(site, "link-in.txt"));
  const s = await start(site);
  for (const [path, status] of [
    ["/../secret.txt", 404],
    ["/%2e%2e/secret.txt", 404],
    ["/..%2fsecret.txt", 404],
    ["/link-out.txt", 404],
    ["/folder-out/secret.txt", 404],
    ["/inside.txt", 200],
    ["/link-in.txt", 200],
  ]) {
    const r = await get(s.port, path);
    check(r.status === status && !r.body.toString().includes("not for visitors"),
          `${path}: ${status} (${r.status})`);
  }
  // Control characters in a logged path go to the log as escapes.
  await get(s.port, "/a%1b%5b2Jb%0aforged%07");
  await new Promise((done) => setTimeout(done, 200));
  check(!/[\x00-\x08\x0b-\x1f\x7f]/.test(s.child.log) && s.child.log.includes("\\x1b") &&
        !s.child.log.includes("\nforged"),
        `control characters in a logged path are escaped (${JSON.stringify(s.child.log.trim())})`);
  s.child.kill();
} finally {
  rmSync(outside, { recursive: true, force: true });
}

finish();
