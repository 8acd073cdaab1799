// A static file server for the web edition on 127.0.0.1, sending the two headers that make
// the page cross-origin isolated (threads and shared memory need them).
//   node scripts/web-serve.mjs FOLDER [PORT]   (PORT 0 picks a free one)
// Prints "serving http://127.0.0.1:PORT/" once it listens.
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { extname, join, normalize, resolve } from "node:path";

const folder = resolve(process.argv[2] || ".");
const port = Number(process.argv[3] || 8080);
const types = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8",
  ".wasm": "application/wasm",
  ".data": "application/octet-stream",
  ".png": "image/png",
};

const server = createServer(async (request, response) => {
  const headers = {
    "Cross-Origin-Opener-Policy": "same-origin",
    "Cross-Origin-Embedder-Policy": "require-corp",
    "Cache-Control": "no-cache",
  };
  let path = decodeURIComponent(new URL(request.url, "http://localhost").pathname);
  if (path.endsWith("/")) path += "index.html";
  const file = normalize(join(folder, path));
  if (!file.startsWith(folder + "/") || (request.method !== "GET" && request.method !== "HEAD")) {
    response.writeHead(404, headers).end();
    return;
  }
  try {
    const body = await readFile(file);
    headers["Content-Type"] = types[extname(file)] || "application/octet-stream";
    response.writeHead(200, headers);
    response.end(request.method === "HEAD" ? undefined : body);
  } catch {
    console.error(`404 ${path}`);
    response.writeHead(404, headers).end();
  }
});
server.listen(port, "127.0.0.1", () => {
  console.log(`serving http://127.0.0.1:${server.address().port}/`);
});
