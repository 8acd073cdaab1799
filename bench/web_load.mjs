// How long a visitor waits for the player's Start button, and how many bytes come over the
// wire, at throttled connection speeds: the page served by scripts/web-serve.sh, opened in
// headless chromium with the network emulated (Chrome DevTools Protocol), once with an empty
// cache (a first visit) and once more as a reload.
//   VELMARON_NODE_MODULES=build-web/node_modules node bench/web_load.mjs [FOLDER] [MBITS...]
// FOLDER defaults to build-web/web, the speeds to 10 and 2 Mbit/s (with 40 ms of latency).
// A benchmark, not a test: it prints its figures and fails only when the page never loads.
import { join } from "node:path";
import { launchBrowser, root, serveFolder } from "../tests/web/harness.mjs";

const folder = process.argv[2] || join(root, "build-web", "web");
const speeds = process.argv.length > 3 ? process.argv.slice(3).map(Number) : [10, 2];
const browser = await launchBrowser(process.env.VELMARON_NODE_MODULES ||
                                    join(root, "build-web", "node_modules"));
const server = await serveFolder(folder);
const url = server.url;

// One visit: the seconds until Start is enabled, the bytes on the wire, and whether the
// progress line showed bytes and a percentage before the end.
async function visit(page, cdp, reload) {
  let wire = 0;
  const count = (e) => (wire += e.encodedDataLength);
  cdp.on("Network.loadingFinished", count);
  const t0 = Date.now();
  if (reload) await page.reload({ waitUntil: "commit" });
  else await page.goto(url, { waitUntil: "commit" });
  let shown = false;
  for (;;) {
    const state = await page.evaluate(() => ({
      ready: !document.getElementById("start").disabled,
      line: document.getElementById("bytes").textContent,
      problems: document.getElementById("problems").textContent,
    })).catch(() => ({ ready: false, line: "", problems: "" }));
    if (state.problems) throw new Error(state.problems);
    if (state.ready) break;
    if (/MB of .*\(\d+%\)/.test(state.line) && !/\(100%\)/.test(state.line)) shown = true;
    if (Date.now() - t0 > 180000) throw new Error("Start was never enabled");
    await new Promise((r) => setTimeout(r, 25));
  }
  const seconds = (Date.now() - t0) / 1000;
  await new Promise((r) => setTimeout(r, 300));
  cdp.off("Network.loadingFinished", count);
  return { seconds, wire, shown };
}

console.log("speed        visit    Start enabled   on the wire   progress shown");
for (const mbit of speeds) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 720 } });
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await cdp.send("Network.enable");
  await cdp.send("Network.emulateNetworkConditions", {
    offline: false,
    latency: 40,
    downloadThroughput: (mbit * 1e6) / 8,
    uploadThroughput: (mbit * 1e6) / 8 / 4,
  });
  for (const reload of [false, true]) {
    const r = await visit(page, cdp, reload);
    console.log(`${String(mbit).padStart(4)} Mbit/s  ${reload ? "reload" : "first "}   ` +
                `${r.seconds.toFixed(2).padStart(8)} s    ${String(r.wire).padStart(9)} B   ` +
                `${r.shown ? "yes" : "no"}`);
  }
  await context.close();
}
await browser.close();
server.stop();
