// A static file server for the web edition on 127.0.0.1, sending the two headers that make
// the page cross-origin isolated (threads and shared memory need them).
//   node scripts/web-serve.mjs FOLDER [PORT]   (PORT 0 picks a free one; default 8080)
// Prints "serving http://127.0.0.1:PORT/" once it listens.
//
// What a public server should send, so that the page's first visit is small and a reload
// costs next to nothing: the brotli or gzip copy scripts/web-pack.mjs left beside a file when
// the browser takes it (Content-Encoding, and Vary: Accept-Encoding so caches keep the copies
// apart), an ETag and Last-Modified with every file and 304 for a browser that has it already,
// and Cache-Control: no-cache, so that the browser asks each time (the names carry no version)
// and the answer is a 304 of a few hundred bytes.
//
// Nothing outside FOLDER is served, neither by a path that climbs out nor through a link that
// points out; a URL that does not decode is answered 400, and the server stays up.
// Exit codes: 64 for bad arguments, 66 for a folder without the page, 69 for a port in use.
import { createServer } from "node:http";
import { readFile, realpath, stat } from "node:fs/promises";
import { realpathSync, statSync } from "node:fs";
import { extname, join, resolve, sep } from "node:path";

function quit(code, line) {
  console.error(`web-serve: ${line}`);
  process.exit(code);
}

if (process.argv.length < 3 || process.argv.length > 4) {
  quit(64, "usage: node web-serve.mjs FOLDER [PORT]");
}
const portText = process.argv[3] ?? "8080";
if (!/^[0-9]{1,5}$/.test(portText) || Number(portText) > 65535) {
  quit(64, `the port must be a number from 0 to 65535, not ${JSON.stringify(portText)}`);
}
const port = Number(portText);
let folder;
try {
  folder = realpathSync(resolve(process.argv[2]));
  statSync(join(folder, "index.html"));
} catch {
  quit(66, `no ${join(resolve(process.argv[2]), "index.html")}: run scripts/web-build.sh first`);
}

const types = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".json": "application/json",
  ".wasm": "application/wasm",
  ".data": "application/octet-stream",
  ".nfo": "text/plain; charset=utf-8",
  ".txt": "text/plain; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
};
// The copies, best first, by the Accept-Encoding token that takes them.
const encodings = [["br", ".br"], ["gzip", ".gz"]];

// A path as it goes into the log: control characters written as escapes, so that a request
// cannot write to the terminal or forge a line.
function printable(text) {
  return text.replace(/[\u0000-\u001f\u007f-\u009f\\]/g, (c) =>
    c === "\\" ? "\\\\" : "\\x" + c.charCodeAt(0).toString(16).padStart(2, "0"));
}

// The encodings the request takes, by Accept-Encoding (a q of 0 refuses one).
function accepted(header) {
  const taken = new Set();
  for (const part of (header || "").split(",")) {
    const [name, ...params] = part.trim().toLowerCase().split(";");
    const q = params.map((p) => p.trim()).find((p) => p.startsWith("q="));
    if (q !== undefined && !(Number(q.slice(2)) > 0)) continue;
    taken.add(name.trim());
  }
  return taken;
}

function etag(info, coding) {
  return `"${info.size.toString(16)}-${Math.floor(info.mtimeMs).toString(16)}-${coding}"`;
}

// Whether the browser's copy is still good: If-None-Match rules when given, else
// If-Modified-Since against the file's time to the second, as HTTP dates have it.
function fresh(request, tag, info) {
  const match = request.headers["if-none-match"];
  if (match !== undefined) {
    return match.split(",").some((t) => t.trim().replace(/^W\//, "") === tag || t.trim() === "*");
  }
  const since = Date.parse(request.headers["if-modified-since"] || "");
  return !Number.isNaN(since) && Math.floor(info.mtimeMs / 1000) * 1000 <= since;
}

// The file under the folder a request names, or a status: null when none is there.
async function locate(url) {
  let path;
  try {
    path = decodeURIComponent(new URL(url, "http://localhost").pathname);
  } catch {
    return { status: 400 };
  }
  if (path.includes("\0")) return { status: 400 };
  if (path.endsWith("/")) path += "index.html";
  const file = resolve(folder, "." + path);
  if (file !== folder && !file.startsWith(folder + sep)) return { status: 404, path };
  let real;
  try {
    real = await realpath(file);
  } catch {
    return { status: 404, path };
  }
  // A link inside the folder that points out of it is not followed.
  if (!real.startsWith(folder + sep)) return { status: 404, path };
  const info = await stat(real);
  if (info.isDirectory()) return { status: 301, path, location: path + "/" };
  if (!info.isFile()) return { status: 404, path };
  return { status: 200, path, file: real, info };
}

const server = createServer(async (request, response) => {
  const headers = {
    "Cross-Origin-Opener-Policy": "same-origin",
    "Cross-Origin-Embedder-Policy": "require-corp",
    "Cache-Control": "no-cache",
    "X-Content-Type-Options": "nosniff",
  };
  try {
    if (request.method !== "GET" && request.method !== "HEAD") {
      headers.Allow = "GET, HEAD";
      response.writeHead(405, headers).end();
      return;
    }
    const found = await locate(request.url);
    if (found.status !== 200) {
      if (found.status === 301) headers.Location = encodeURI(found.location);
      console.error(`${found.status} ${printable(found.path ?? request.url)}`);
      response.writeHead(found.status, headers).end();
      return;
    }
    const type = types[extname(found.file)] || "application/octet-stream";
    let file = found.file;
    let info = found.info;
    let coding = "identity";
    const taken = accepted(request.headers["accept-encoding"]);
    let copies = false;
    for (const [name, suffix] of encodings) {
      let copy;
      try {
        copy = await stat(file + suffix);
      } catch {
        continue;
      }
      // A copy older than its file is stale: the file goes as it is.
      // (To the second: setting a file's time keeps no finer.)
      if (!copy.isFile() || Math.floor(copy.mtimeMs / 1000) < Math.floor(info.mtimeMs / 1000)) {
        continue;
      }
      copies = true;
      if (coding === "identity" && taken.has(name)) {
        coding = name;
        file = found.file + suffix;
        info = copy;
      }
    }
    if (copies) headers.Vary = "Accept-Encoding";
    if (coding !== "identity") headers["Content-Encoding"] = coding;
    headers["Content-Type"] = type;
    headers.ETag = etag(info, coding);
    headers["Last-Modified"] = new Date(info.mtimeMs).toUTCString();
    if (fresh(request, headers.ETag, info)) {
      response.writeHead(304, headers).end();
      return;
    }
    const body = await readFile(file);
    headers["Content-Length"] = String(body.length);
    response.writeHead(200, headers);
    response.end(request.method === "HEAD" ? undefined : body);
  } catch (error) {
    console.error(`500 ${printable(request.url)}: ${printable(String(error && error.code || error))}`);
    if (!response.headersSent) response.writeHead(500, headers);
    response.end();
  }
});
// A request the HTTP parser refuses (a broken request line) is answered, not a crash.
server.on("clientError", (error, socket) => {
  if (socket.writable) socket.end("HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n");
  else socket.destroy();
});
server.on("error", (error) => {
  if (error.code === "EADDRINUSE") quit(69, `port ${port} on 127.0.0.1 is in use`);
  if (error.code === "EACCES") quit(77, `port ${port} on 127.0.0.1 is not allowed`);
  quit(70, `cannot listen on port ${port}: ${error.code || error.message}`);
});
server.listen(port, "127.0.0.1", () => {
  console.log(`serving http://127.0.0.1:${server.address().port}/`);
});
