// The study page's register view: the VGA's registers by group, named, with what each value
// means, marked where the program set them apart from the BIOS's Mode 13h and where a frame
// has just changed them; and the picture geometry they give. It only draws: the values come
// from the study core's state() at every frame, which velmaron-study-page.js passes in.
//
//   const view = VelmaronRegisters(tablesElement, geometryList);
//   view.setBios(registersAtTimeZero);
//   view.draw(state.registers, state.time);
//   view.drawGeometry(state.geometry);
//   VelmaronRegisters.modeName(state.geometry)   // "Mode 13h, 320 x 200, set by the BIOS"
(function () {
  const hex2 = (v) => v.toString(16).toUpperCase().padStart(2, "0");
  function setText(element, text) {
    if (element.textContent !== text) element.textContent = text;
  }

  // [name, the modes set it (bold), what its value means]
  const bit = (v, b) => (v >> b) & 1;
  const planes = (v) => [0, 1, 2, 3].filter((b) => bit(v, b)).join(", ") || "none";
  const vertical = (low, overflow, b8, b9) =>
    low | (bit(overflow, b8) << 8) | (bit(overflow, b9) << 9);
  const registerNames = {
    sequencer: [
      ["Reset", false, (v) => (v & 3) === 3 ? "running" : "held in reset"],
      ["Clocking mode", true, (v) => `${bit(v, 0) ? 8 : 9}-dot characters` +
        (bit(v, 3) ? ", dot clock / 2" : "") + (bit(v, 5) ? ", screen off" : "")],
      ["Map mask", true, (v) => "CPU writes go to planes " + planes(v)],
      ["Character map select", false, null],
      ["Memory mode", true, (v) => bit(v, 3) ? "chain-4: one byte a pixel, in a row"
        : bit(v, 2) ? "planar" : "odd/even (text)"],
    ],
    crtc: [
      ["Horizontal total", true, (v) => `${v + 5} character clocks a line`],
      ["Horizontal display end", true, (v) => `${v + 1} character clocks shown`],
      ["Start horizontal blanking", false, null],
      ["End horizontal blanking", false, null],
      ["Start horizontal retrace", false, null],
      ["End horizontal retrace", false, null],
      ["Vertical total", true, (v, c) => `${vertical(v, c[7], 0, 5) + 2} scan lines a frame`],
      ["Overflow", true, () => "bit 8 and 9 of the vertical values"],
      ["Preset row scan", false, null],
      ["Maximum scan line", true, (v) => `${(v & 31) + 1} scan line${(v & 31) ? "s" : ""} a row` +
        (bit(v, 7) ? ", doubled" : "")],
      ["Cursor start", false, null],
      ["Cursor end", false, null],
      ["Start address high", false, null],
      ["Start address low", false, null],
      ["Cursor location high", false, null],
      ["Cursor location low", false, null],
      ["Vertical retrace start", true, (v, c) => `at scan line ${vertical(v, c[7], 2, 7)}`],
      ["Vertical retrace end", true, (v) => bit(v, 7) ? "registers 0-7 locked" : "registers 0-7 writable"],
      ["Vertical display end", true, (v, c) => `${vertical(v, c[7], 1, 6) + 1} scan lines shown`],
      ["Offset", true, (v, c) => {
        const unit = bit(c[0x14], 6) ? 4 : bit(c[0x17], 6) ? 1 : 2;
        return `${v} x ${2 * unit} = ${v * 2 * unit} bytes from row to row`;
      }],
      ["Underline location", true, (v) => bit(v, 6) ? "doubleword addressing" : "no doubleword addressing"],
      ["Start vertical blanking", false, null],
      ["End vertical blanking", false, null],
      ["Mode control", true, (v) => (bit(v, 6) ? "byte mode" : "word mode") +
        (bit(v, 7) ? "" : ", sync off")],
      ["Line compare", false, null],
    ],
    graphics: [
      ["Set/reset", false, null],
      ["Enable set/reset", false, null],
      ["Colour compare", false, null],
      ["Data rotate", false, null],
      ["Read map select", false, null],
      ["Graphics mode", true, (v) => (bit(v, 6) ? "256-colour shift" : "") +
        (bit(v, 4) ? "odd/even" : "") || `write mode ${v & 3}`],
      ["Miscellaneous", true, (v) => (bit(v, 0) ? "graphics" : "text") + ", window " +
        ["A000h 128 KB", "A000h 64 KB", "B000h 32 KB", "B800h 32 KB"][(v >> 2) & 3]],
      ["Colour don't care", false, null],
      ["Bit mask", false, null],
    ],
    attribute: [
      ...Array.from({ length: 16 }, (_, i) => [`Palette ${hex2(i)}h`, false, null]),
      ["Mode control", true, (v) => (bit(v, 0) ? "graphics" : "text") +
        (bit(v, 6) ? ", 8-bit colour" : "") + (bit(v, 3) ? ", blink" : "")],
      ["Overscan colour", false, null],
      ["Colour plane enable", false, null],
      ["Horizontal pel panning", false, null],
      ["Colour select", false, null],
    ],
  };
  const groups = [
    ["misc", "Miscellaneous output (3C2h)"],
    ["sequencer", "Sequencer (3C4h/3C5h)"],
    ["crtc", "CRT controller (3D4h/3D5h)"],
    ["graphics", "Graphics controller (3CEh/3CFh)"],
    ["attribute", "Attribute controller (3C0h)"],
  ];
  const miscMeaning = (v) => `${["25.175", "28.322", "?", "?"][(v >> 2) & 3]} MHz dot clock, ` +
    `${bit(v, 0) ? "colour" : "mono"} ports, syncs ${bit(v, 6) ? "-" : "+"}h ${bit(v, 7) ? "-" : "+"}v`;

  // One view over a container of tables and a list of the geometry.
  function VelmaronRegisters(container, geometry) {
    const registerRows = {}; // group -> [{row, value, meaning, last, changedAt}]
    function buildRegisters(regs) {
      container.textContent = "";
      for (const [group, title] of groups) {
        if (group !== "misc" && !Array.isArray(regs[group])) continue;
        const table = document.createElement("table");
        const caption = document.createElement("caption");
        caption.textContent = title;
        table.appendChild(caption);
        const count = group === "misc" ? 1 : regs[group].length;
        registerRows[group] = [];
        for (let i = 0; i < count; i++) {
          const [name, key, meaning] = group === "misc" ? ["Miscellaneous output", true, miscMeaning]
            : registerNames[group][i] || [`Register ${hex2(i)}h`, false, null];
          const tr = document.createElement("tr");
          tr.className = key ? "key" : "plain";
          tr.dataset.group = group;
          tr.dataset.index = i;
          const cells = ["index", "name", "value", "meaning"].map((c) => {
            const td = document.createElement("td");
            td.className = c;
            tr.appendChild(td);
            return td;
          });
          cells[0].textContent = group === "misc" ? "" : hex2(i);
          cells[1].textContent = name;
          table.appendChild(tr);
          registerRows[group].push({ tr, value: cells[2], meaning: cells[3], describe: meaning,
                                     last: -1, changedAt: -Infinity });
        }
        container.appendChild(table);
      }
    }
    // The registers as the BIOS leaves them in Mode 13h, as the machine holds them at time 0,
    // right after the program's mode set: a value apart from them is the program's own.
    let biosRegisters = null;
    function setBios(regs) {
      biosRegisters = regs;
    }
    function biosValue(group, i) {
      if (biosRegisters === null) return null;
      const values = group === "misc" ? [biosRegisters.misc] : biosRegisters[group];
      return values && values[i] !== undefined ? values[i] : null;
    }
    function drawRegisters(regs, time) {
      if (!registerRows.crtc) buildRegisters(regs);
      for (const [group] of groups) {
        const rows = registerRows[group];
        if (!rows) continue;
        const values = group === "misc" ? [regs.misc] : regs[group];
        rows.forEach((r, i) => {
          const v = values[i];
          if (v !== r.last) {
            // Only a change from one frame to the next is the program's own writing; one across
            // a seek is not.
            const step = time - r.seenAt;
            r.changedAt = r.last !== -1 && step > 0 && step < 0.05 ? time : -Infinity;
            r.last = v;
            setText(r.value, hex2(v));
            const c = group === "crtc" ? values : regs.crtc;
            const base = biosValue(group, i);
            const tweaked = base !== null && base !== v;
            setText(r.meaning, (r.describe ? r.describe(v, c) : "") +
                               (tweaked ? ` (Mode 13h: ${hex2(base)})` : ""));
            r.tr.classList.toggle("tweaked", tweaked);
          }
          r.seenAt = time;
          r.tr.classList.toggle("changed", time - r.changedAt < 0.5);
        });
      }
    }
    function drawGeometry(g) {
      const items = [
        ["kind", g.graphics ? "graphics" : "text"],
        [g.graphics ? "pixels" : "characters", `${g.width} x ${g.height}`],
        ["bytes a row", String(g.bytesPerRow)],
        ["scan lines a row", String(g.scanLinesPerRow)],
        ["refresh", `${g.refreshHz.toFixed(2)} Hz (a retrace every ${(1000 / g.refreshHz).toFixed(2)} ms)`],
        ["share of a 4:3 width", g.widthFraction === 1 ? "all" : `${g.widthFraction.toFixed(2)}`],
      ];
      const html = items.map(([k, v]) => `<dt>${k}</dt><dd>${v}</dd>`).join("");
      if (geometry.innerHTML !== html) geometry.innerHTML = html;
    }
    return { setBios, draw: drawRegisters, drawGeometry };
  }
  function modeName(g) {
    if (!g.graphics) return `text mode, ${g.width} x ${g.height} characters`;
    if (g.width === 320 && g.height === 200) return "Mode 13h, 320 x 200, set by the BIOS";
    if (g.width === 256 && g.height === 256) return "256 x 256, tweaked from Mode 13h";
    return `graphics, ${g.width} x ${g.height}`;
  }
  VelmaronRegisters.modeName = modeName;
  window.VelmaronRegisters = VelmaronRegisters;
})();
