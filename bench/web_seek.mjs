// Seek times of the study page's core in headless chromium: from a cold start (configure, the
// machine at time 0) to each time asked for, RUNS times each, through window.velmaron.
//   VELMARON_NODE_MODULES=DIR node bench/web_seek.mjs --url URL [--runs N] [--to 30,95,160]
// Prints one JSON line: {"to": {"30": [ms...], ...}, "ready": ms}.
import { createRequire } from "node:module";
import { join } from "node:path";

const options = { runs: "5", to: "30,95,160" };
for (let i = 2; i + 1 < process.argv.length; i += 2) {
  options[process.argv[i].replace(/^--/, "")] = process.argv[i + 1];
}
const modules = process.env.VELMARON_NODE_MODULES;
if (!options.url || !modules) {
  console.error("usage: VELMARON_NODE_MODULES=DIR node web_seek.mjs --url URL [--runs N] [--to T,...]");
  process.exit(64);
}
const { chromium } = createRequire(join(modules, "x.js"))("playwright-core");
const browser = await chromium.launch({
  executablePath: process.env.VELMARON_CHROMIUM || "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-background-networking", "--disable-component-update",
         "--disable-sync", "--no-first-run", "--disable-quic"],
});
const page = await browser.newPage();
const base = options.url.replace(/\/$/, "");
await page.route(base + "/study-seek-bench.html", (route) =>
  route.fulfill({
    status: 200,
    contentType: "text/html",
    headers: {
      "Cross-Origin-Opener-Policy": "same-origin",
      "Cross-Origin-Embedder-Policy": "require-corp",
    },
    body: '<!doctype html><meta charset="utf-8"><script src="velmaron-study.js"></script>',
  }));
const t0 = Date.now();
await page.goto(base + "/study-seek-bench.html");
await page.evaluate(() => velmaron.ready);
const ready = Date.now() - t0;
const times = options.to.split(",").map(Number);
const result = await page.evaluate(async ([times, runs]) => {
  const out = {};
  for (const t of times) {
    out[t] = [];
    for (let i = 0; i < runs; i++) {
      await velmaron.configure({});
      const start = performance.now();
      await velmaron.seek(t);
      out[t].push(performance.now() - start);
    }
  }
  return out;
}, [times, Number(options.runs)]);
await browser.close();
console.log(JSON.stringify({ to: result, ready }));
