// What the web edition's browser tests and benchmarks share: their command lines of --name value
// pairs, headless chromium through playwright-core, the built folder served by
// scripts/web-serve.sh, a page of nothing but a script served as the folder's pages are, and
// the checks' lines ("ok   ..." or "FAIL ...") with the exit code they give.
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

export const root = join(dirname(fileURLToPath(import.meta.url)), "..", "..");

// The --name value pairs after the script's path, over `defaults`. Without one of `needed`, or
// without VELMARON_NODE_MODULES (where playwright-core is), says `usage` and exits 64.
export function parseOptions(needed, usage, defaults = {}) {
  const options = { ...defaults };
  for (let i = 2; i + 1 < process.argv.length; i += 2) {
    options[process.argv[i].replace(/^--/, "")] = process.argv[i + 1];
  }
  if (needed.some((name) => !options[name]) || !process.env.VELMARON_NODE_MODULES) {
    console.error("usage: " + usage);
    process.exit(64);
  }
  return options;
}

// Headless chromium (VELMARON_CHROMIUM, else Debian's) through the playwright-core in `modules`.
export async function launchBrowser(modules = process.env.VELMARON_NODE_MODULES) {
  const { chromium } = createRequire(join(modules, "x.js"))("playwright-core");
  return chromium.launch({
    executablePath: process.env.VELMARON_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    // The sandbox is off already (playwright's default); these keep chromium off the closed
    // network, and let the page's music start without a gesture of the visitor's.
    args: ["--autoplay-policy=no-user-gesture-required", "--disable-background-networking",
           "--disable-component-update", "--disable-sync", "--no-first-run", "--disable-quic"],
  });
}

// scripts/web-serve.sh publishing `folder` on a free port: resolves with its URL and a stop().
export function serveFolder(folder) {
  return new Promise((done, fail) => {
    const child = spawn(join(root, "scripts", "web-serve.sh"), ["0", folder],
                        { stdio: ["ignore", "pipe", "ignore"] });
    let out = "";
    child.stdout.on("data", (d) => {
      out += d;
      const m = out.match(/^serving (\S+)/m);
      if (m) done({ url: m[1], stop: () => child.kill() });
    });
    child.on("exit", (code) => fail(new Error(`the server ended (${code})`)));
  });
}

// `url` answered, in `page`, with an HTML page of `body`, sent with the cross-origin isolation
// headers as the folder's own pages are, so that the core's threads run in it.
export function routeIsolatedPage(page, url, body) {
  return page.route(url, (route) =>
    route.fulfill({
      status: 200,
      contentType: "text/html",
      headers: {
        "Cross-Origin-Opener-Policy": "same-origin",
        "Cross-Origin-Embedder-Policy": "require-corp",
      },
      body,
    }));
}

// The checks of one run: check() writes each one's line and returns whether it held; finish()
// writes the count of those that failed (with `list`, each again under it) or "all passed", and
// exits 0 when every check held, 1 otherwise.
export function checker() {
  const failures = [];
  return {
    failures,
    check(ok, what) {
      console.log((ok ? "ok   " : "FAIL ") + what);
      if (!ok) failures.push(what);
      return ok;
    },
    finish({ list = false } = {}) {
      if (failures.length === 0) {
        console.log("all passed");
      } else {
        console.log(`${failures.length} failed` + (list ? ":" : ""));
        if (list) for (const f of failures) console.log("  " + f);
      }
      process.exit(failures.length === 0 ? 0 : 1);
    },
  };
}
