// Seek times of the study page's core in headless chromium: from a cold start (configure, the
// machine at time 0) to each time asked for, RUNS times each, through window.velmaron.
//   VELMARON_NODE_MODULES=DIR node bench/web_seek.mjs --url URL [--runs N] [--to 30,95,160]
// Prints one JSON line: {"to": {"30": [ms...], ...}, "ready": ms}.
import { launchBrowser, parseOptions, routeIsolatedPage } from "../tests/web/harness.mjs";

const options = parseOptions(
  ["url"], "VELMARON_NODE_MODULES=DIR node web_seek.mjs --url URL [--runs N] [--to T,...]",
  { runs: "5", to: "30,95,160" });
const browser = await launchBrowser();
const page = await browser.newPage();
const base = options.url.replace(/\/$/, "");
await routeIsolatedPage(page, base + "/study-seek-bench.html",
                        '<!doctype html><meta charset="utf-8"><script src="velmaron-study.js"></script>');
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
