// The player's picture as a visitor sees it: screenshots of the page in headless chromium at
// 1280x720 and 1920x1080, the page holding a test picture in each of the three shapes the VGA
// shows (text mode 720x400, 320x200, 256x256 at 512/640 of the width), every source pixel
// checked to come out the same size and blended with its neighbours only along its edges, as
// the desktop window's test does (tests/host/even_pixels.h, ported below). ?filter=nearest
// must fail the same check, so the check can tell.
//   VELMARON_NODE_MODULES=DIR node page_pixels_test.mjs --url URL [--shots DIR]
// Exits 0 when every check holds, 1 with the failed checks listed.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { inflateSync } from "node:zlib";
import { checker, launchBrowser, parseOptions } from "./harness.mjs";

const options = parseOptions(
  ["url"], "VELMARON_NODE_MODULES=DIR node page_pixels_test.mjs --url URL [--shots DIR]");

const { check, finish } = checker();

// --- A PNG's pixels as 0xRRGGBB words (8-bit RGB or RGBA, not interlaced, as chromium writes)
function readPng(buffer) {
  let at = 8;
  let width = 0;
  let height = 0;
  let type = 0;
  const data = [];
  while (at < buffer.length) {
    const length = buffer.readUInt32BE(at);
    const name = buffer.toString("latin1", at + 4, at + 8);
    const body = buffer.subarray(at + 8, at + 8 + length);
    if (name === "IHDR") {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      if (body[8] !== 8 || body[12] !== 0) throw new Error("a PNG this reader does not take");
      type = body[9];
    } else if (name === "IDAT") {
      data.push(body);
    }
    at += 12 + length;
  }
  const channels = type === 6 ? 4 : type === 2 ? 3 : 0;
  if (channels === 0) throw new Error(`PNG colour type ${type}`);
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const rows = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const a = x >= channels ? rows[y * stride + x - channels] : 0;
      const b = y > 0 ? rows[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? rows[(y - 1) * stride + x - channels] : 0;
      let v = line[x];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a);
        const pb = Math.abs(p - b);
        const pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      rows[y * stride + x] = v & 0xff;
    }
  }
  const pixels = new Uint32Array(width * height);
  for (let i = 0; i < pixels.length; i++) {
    pixels[i] = (rows[i * channels] << 16) | (rows[i * channels + 1] << 8) | rows[i * channels + 2];
  }
  return { width, height, pixels };
}

// --- The desktop's check (tests/host/even_pixels.h) ------------------------------------------
// The test picture: a checkerboard of bright (red 255) and dark (red 0) pixels, green and blue
// telling every pixel's place.
function pattern(width, height) {
  const pixels = new Uint32Array(width * height);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const bright = (x + y) % 2 === 0;
      const g = (x * 37 + y * 11) & 0xff;
      const b = (y * 29 + x * 5) & 0xff;
      pixels[y * width + x] = (bright ? 0xff0000 : 0) | (g << 8) | b;
    }
  }
  return { width, height, pixels };
}
const channel = (p, c) => (p >>> (16 - 8 * c)) & 0xff;
function locate(s, box, src) {
  const u = ((s + 0.5) * src) / box;
  const index = Math.min(src - 1, Math.max(0, Math.floor(u)));
  const toLeft = ((u - index) * box) / src;
  const toRight = ((index + 1 - u) * box) / src;
  if (toLeft < toRight) return { index, edge: toLeft, neighbour: Math.max(0, index - 1) };
  return { index, edge: toRight, neighbour: Math.min(src - 1, index + 1) };
}
function checkEvenPixels(screen, box, src, tolerance) {
  const faults = [];
  const fault = (what) => faults.push(what);
  const at = (x, y) => screen.pixels[(box.y + y) * screen.width + box.x + x];
  const source = (x, y) => src.pixels[y * src.width + x];
  const hex = (v) => v.toString(16).padStart(6, "0");
  for (let y = 0; y < box.h; y++) {
    const py = locate(y, box.h, src.height);
    for (let x = 0; x < box.w; x++) {
      const px = locate(x, box.w, src.width);
      const value = at(x, y);
      const own = source(px.index, py.index);
      if (px.edge >= 1 && py.edge >= 1) {
        if (value !== own) {
          fault(`screen (${x},${y}) inside source pixel (${px.index},${py.index}) is ` +
                `${hex(value)}, not ${hex(own)}`);
        }
        continue;
      }
      const xs = [px.index, px.edge < 1 ? px.neighbour : px.index];
      const ys = [py.index, py.edge < 1 ? py.neighbour : py.index];
      for (let c = 0; c < 3; c++) {
        let lo = 255;
        let hi = 0;
        for (const sx of xs) {
          for (const sy of ys) {
            lo = Math.min(lo, channel(source(sx, sy), c));
            hi = Math.max(hi, channel(source(sx, sy), c));
          }
        }
        const v = channel(value, c);
        if (v < lo - 1 || v > hi + 1) {
          fault(`screen (${x},${y}) at the edge of source pixel (${px.index},${py.index}) is ` +
                `${hex(value)}, outside the colours meeting there`);
          break;
        }
      }
    }
  }
  const shares = (axis, line, n, srcN, red, redSrc) => {
    const mass = new Float64Array(srcN);
    for (let s = 0; s < n; s++) {
      const p = locate(s, n, srcN);
      const own = redSrc(p.index);
      const other = redSrc(p.neighbour);
      if (p.neighbour === p.index || Math.abs(own - other) < 64) {
        mass[p.index] += 1;
        continue;
      }
      const w = Math.min(1, Math.max(0, (red(s) - other) / (own - other)));
      mass[p.index] += w;
      mass[p.neighbour] += 1 - w;
    }
    const even = n / srcN;
    for (let i = 0; i < srcN; i++) {
      if (Math.abs(mass[i] - even) > tolerance) {
        fault(`source ${axis} ${i} of line ${line} takes ${mass[i].toFixed(2)} screen pixels, ` +
              `not ${even.toFixed(2)}`);
      }
    }
  };
  for (let sy = 0; sy < src.height; sy++) {
    const y = Math.floor(((sy + 0.5) * box.h) / src.height);
    shares("column", sy, box.w, src.width, (s) => channel(at(s, y), 0),
           (i) => channel(source(i, sy), 0));
  }
  for (let sx = 0; sx < src.width; sx++) {
    const x = Math.floor(((sx + 0.5) * box.w) / src.width);
    shares("row", sx, box.h, src.height, (s) => channel(at(x, s), 0),
           (i) => channel(source(sx, i), 0));
  }
  return faults;
}

// --- The page ---------------------------------------------------------------------------------
const browser = await launchBrowser();
if (options.shots) mkdirSync(options.shots, { recursive: true });

// The page at `width` x `height` with `filter`, holding each picture in turn: the screenshots.
async function shoot(width, height, filter, shapes, ratio = 1) {
  const page = await browser.newPage({ viewport: { width, height }, deviceScaleFactor: ratio });
  const problems = [];
  page.on("pageerror", (e) => problems.push(e.message));
  await page.goto(options.url + (filter ? `?filter=${filter}` : ""));
  await page.click("#start", { timeout: 60000 });
  await page.waitForFunction(() => {
    const v = document.getElementById("view");
    return v.dataset.shown === "1" && v.width === 720;
  }, null, { timeout: 60000 });
  const shots = [];
  for (const [w, h, fraction] of shapes) {
    await page.evaluate(([w, h, fraction]) => {
      const rgba = new Uint8Array(w * h * 4);
      for (let y = 0; y < h; y++) {
        for (let x = 0; x < w; x++) {
          const i = (y * w + x) * 4;
          rgba[i] = (x + y) % 2 === 0 ? 255 : 0;
          rgba[i + 1] = (x * 37 + y * 11) & 0xff;
          rgba[i + 2] = (y * 29 + x * 5) & 0xff;
          rgba[i + 3] = 255;
        }
      }
      window.velmaronPage.showPicture(w, h, fraction, rgba);
    }, [w, h, fraction]);
    // The controls fade out of the picture while the pointer rests.
    await page.mouse.move(0, 0);
    await page.waitForFunction(() => document.body.classList.contains("idle"), null,
                               { timeout: 10000 });
    await page.waitForTimeout(700);
    const png = await page.screenshot({ type: "png" });
    const name = `${width}x${height}${ratio !== 1 ? "@" + ratio : ""}-${w}x${h}` +
                 `${filter ? "-" + filter : ""}.png`;
    if (options.shots) writeFileSync(join(options.shots, name), png);
    const box = await page.evaluate(([fraction]) => {
      const d = document.getElementById("display");
      const p = Module._web_display_rect(d.width, d.height, fraction) >> 2;
      return { x: Module.HEAP32[p], y: Module.HEAP32[p + 1], w: Module.HEAP32[p + 2],
               h: Module.HEAP32[p + 3], canvas: [d.width, d.height] };
    }, [fraction]);
    shots.push({ w, h, fraction, name, png, box });
  }
  check(problems.length === 0, `${width}x${height}${filter ? " " + filter : ""}: no page error` +
        (problems.length ? ": " + problems.join("; ") : ""));
  await page.close();
  return shots;
}

const shapes = [[720, 400, 1.0], [320, 200, 1.0], [256, 256, 0.8]];
// The third: a screen of twice the pixels per CSS pixel, which the canvas must fill at its own.
for (const [width, height, ratio, which] of [[1280, 720, 1, shapes], [1920, 1080, 1, shapes],
                                              [1280, 720, 2, shapes.slice(0, 1)]]) {
  for (const s of await shoot(width, height, "", which, ratio)) {
    const screen = readPng(s.png);
    const [dw, dh] = [width * ratio, height * ratio];
    check(screen.width === dw && screen.height === dh &&
          s.box.canvas[0] === dw && s.box.canvas[1] === dh,
          `${s.name}: the canvas covers the ${dw}x${dh} device pixels of the screen`);
    const faults = checkEvenPixels(screen, s.box, pattern(s.w, s.h), 0.25);
    check(faults.length === 0,
          `${s.name}: every pixel of the ${s.w}x${s.h} picture the same size in its ` +
          `${s.box.w}x${s.box.h} area` + (faults.length ? ":\n     " +
          faults.slice(0, 6).join("\n     ") + `\n     (${faults.length} faults)` : ""));
  }
}
for (const s of await shoot(1280, 720, "nearest", [[720, 400, 1.0]])) {
  const faults = checkEvenPixels(readPng(s.png), s.box, pattern(s.w, s.h), 0.25);
  check(faults.length > 0, `${s.name}: plain nearest neighbour fails the check ` +
        `(${faults.length} faults), so the check can tell`);
}

await browser.close();
finish();
