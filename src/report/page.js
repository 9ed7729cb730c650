// The sequence table and the residue profile plots of one testingShift1 run.
//
// The run's data sits in the page: #ts1-run holds the per-sequence columns,
// and the script.ts1-prof elements hold the profiles, one symbol per residue
// (see decodeProfile). The table shows one page of rows at a time, and a
// sequence's plot is drawn only when its row is opened.
"use strict";
(function () {
  const SVG = "http://www.w3.org/2000/svg";
  const THRESHOLD = @thresh@;
  const MAX_SCORE = @top_score@;

  const run = JSON.parse(document.getElementById("ts1-run").textContent);
  const n = run.n;
  const length = Int32Array.from(run.L);
  const hits = Int32Array.from(run.h);
  const sumMilli = Float64Array.from(run.s);
  const repeatDist = Int32Array.from(run.rd);
  const repeatPos = Int32Array.from(run.rp);
  const names = run.nm;
  const identifiers = run.id;
  let originalLength = null;
  if (run.od) {
    originalLength = Float64Array.from(length);
    for (let k = 0; k + 1 < run.od.length; k += 2) originalLength[run.od[k]] = run.od[k + 1];
  }

  // ---- Profiles -----------------------------------------------------------

  // Symbol table: score_symbols[k] is the score k/100; two more symbols are
  // @undecided_text@ as a hit and @undecided_text@ as a possible hit; from U+0100 on a character
  // repeats the symbol before it (code - 0xFF) more times.
  const REPEAT_BASE = 0x100;
  const symScore = new Int16Array(REPEAT_BASE).fill(-1);
  const symState = new Uint8Array(REPEAT_BASE);  // 0 no hit, 1 hit, 2 possible hit
  for (let k = 0; k < run.alpha.length; k++) {
    symScore[run.alpha.charCodeAt(k)] = k;
    symState[run.alpha.charCodeAt(k)] = k >= @above@ ? 1 : 0;  // @above_text@ and up lie above @thresh@
  }
  symScore[run.special.charCodeAt(0)] = @undecided@;
  symState[run.special.charCodeAt(0)] = 1;
  symScore[run.special.charCodeAt(1)] = @undecided@;
  symState[run.special.charCodeAt(1)] = 2;

  // Each script.ts1-prof element holds the profiles of a run of sequences,
  // one line each, starting with sequence run.pc[chunk].
  const chunkElements = document.querySelectorAll("script.ts1-prof");
  const chunkLines = [];
  function profileText(i) {
    let lo = 0;
    let hi = run.pc.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (run.pc[mid] <= i) lo = mid;
      else hi = mid - 1;
    }
    if (chunkLines[lo] === undefined) chunkLines[lo] = chunkElements[lo].textContent.split("\n");
    return chunkLines[lo][i - run.pc[lo]];
  }

  // Scores in hundredths and hit states of sequence i, one entry per residue.
  function decodeProfile(i) {
    const text = profileText(i);
    const score = new Uint8Array(length[i]);
    const state = new Uint8Array(length[i]);
    let p = 0;
    let last = -1;
    for (let k = 0; text !== undefined && k < text.length; k++) {
      const code = text.charCodeAt(k);
      let times = 1;
      if (code >= REPEAT_BASE) {
        times = code - REPEAT_BASE + 1;
      } else {
        last = code;
      }
      if (last < 0 || symScore[last] < 0 || p + times > score.length) {
        throw new Error("profile data of sequence " + (i + 1) + " is damaged");
      }
      for (let t = 0; t < times; t++, p++) {
        score[p] = symScore[last];
        state[p] = symState[last];
      }
    }
    if (p !== score.length) throw new Error("profile data of sequence " + (i + 1) + " is damaged");
    return { score, state };
  }

  // ---- Text ---------------------------------------------------------------

  // Bytes that are not shown as themselves arrive as U+E000 + byte.
  function isByte(code) {
    return code >= 0xe000 && code <= 0xe0ff;
  }
  function byteText(code) {
    return "\\x" + (code - 0xe000).toString(16).padStart(2, "0");
  }
  function plainText(s) {
    let out = "";
    for (let k = 0; k < s.length; k++) {
      const code = s.charCodeAt(k);
      out += isByte(code) ? byteText(code) : s[k];
    }
    return out;
  }
  // Appends s to el, with bytes shown as \xNN in their own style.
  function appendText(el, s) {
    let plain = "";
    for (let k = 0; k < s.length; k++) {
      const code = s.charCodeAt(k);
      if (!isByte(code)) {
        plain += s[k];
        continue;
      }
      if (plain) el.appendChild(document.createTextNode(plain));
      plain = "";
      const b = document.createElement("span");
      b.className = "byte";
      b.textContent = byteText(code);
      el.appendChild(b);
    }
    if (plain) el.appendChild(document.createTextNode(plain));
    return el;
  }
  function nameField(s) {
    const span = document.createElement("span");
    span.className = "field mono";
    return appendText(span, s);
  }
  function el(tag, props, children) {
    const e = document.createElement(tag);
    if (props) Object.assign(e, props);
    for (const c of children || []) e.append(c);
    return e;
  }
  function milli(v) {
    return (v / 1000).toFixed(3);
  }

  // ---- Columns, sorting and filtering -------------------------------------

  const columns = [
    { key: "num", label: "No.", num: true, value: (i) => i + 1, cell: (i) => String(i + 1) },
    { key: "name", label: "Name", text: (i) => names[i], cell: (i) => nameField(names[i]) },
    {
      key: "id", label: "Identifier", cls: "ident",
      text: (i) => (identifiers ? identifiers[i] : names[i]),
      cell: (i) => (identifiers ? appendText(el("span", { title: plainText(identifiers[i]) }), identifiers[i])
        : nameField(names[i])),
    },
    { key: "len", label: "Length", num: true, value: (i) => length[i], cell: (i) => String(length[i]) },
  ];
  if (originalLength) {
    columns.push({
      key: "olen", label: "Original length", num: true,
      value: (i) => originalLength[i], cell: (i) => String(originalLength[i]),
    });
  }
  columns.push(
    { key: "hits", label: "Hits", num: true, value: (i) => hits[i], cell: (i) => String(hits[i]) },
    { key: "sum", label: "Hit sum", num: true, value: (i) => sumMilli[i], cell: (i) => milli(sumMilli[i]) },
    {
      key: "rdist", label: "Repeat distance", num: true,
      value: (i) => (repeatDist[i] > 0 ? repeatDist[i] : null),
      cell: (i) => (repeatDist[i] > 0 ? String(repeatDist[i]) : el("span", { className: "none", textContent: "\u2013" })),
    },
    {
      key: "rpos", label: "Repeat initial position", num: true,
      value: (i) => (repeatDist[i] > 0 ? repeatPos[i] : null),
      cell: (i) => (repeatDist[i] > 0 ? String(repeatPos[i]) : el("span", { className: "none", textContent: "\u2013" })),
    },
  );

  const state = {
    sortKey: "num", sortDir: 1, text: "", onlyHits: false, onlyRepeats: false,
    page: 0, pageSize: 100, open: -1,
  };
  let sorted = null;  // all sequences in the current sort order
  let view = null;    // the sorted sequences that pass the filter
  let searchKeys = null;

  function sortOrder() {
    const col = columns.find((c) => c.key === state.sortKey);
    const order = new Int32Array(n);
    for (let i = 0; i < n; i++) order[i] = i;
    if (col.key === "num") {
      if (state.sortDir < 0) order.reverse();
      return order;
    }
    const dir = state.sortDir;
    if (col.text) {
      const keys = new Array(n);
      for (let i = 0; i < n; i++) keys[i] = col.text(i);
      order.sort((a, b) => (keys[a] < keys[b] ? -dir : keys[a] > keys[b] ? dir : a - b));
    } else {
      // Sequences without a value (no repeat) come last in either direction.
      const keys = new Float64Array(n);
      for (let i = 0; i < n; i++) {
        const v = col.value(i);
        keys[i] = v === null ? NaN : v;
      }
      order.sort((a, b) => {
        const x = keys[a], y = keys[b];
        if (x !== x || y !== y) return (x !== x) - (y !== y) || a - b;
        return (x - y) * dir || a - b;
      });
    }
    return order;
  }

  function filterView() {
    const text = state.text.toLowerCase();
    if (text && !searchKeys) {
      searchKeys = new Array(n);
      for (let i = 0; i < n; i++) {
        searchKeys[i] = (plainText(names[i]) + "\n" + (identifiers ? plainText(identifiers[i]) : "")).toLowerCase();
      }
    }
    if (!text && !state.onlyHits && !state.onlyRepeats) return sorted;
    const out = [];
    for (let k = 0; k < sorted.length; k++) {
      const i = sorted[k];
      if (state.onlyHits && hits[i] === 0) continue;
      if (state.onlyRepeats && repeatDist[i] === 0) continue;
      if (text && !searchKeys[i].includes(text)) continue;
      out.push(i);
    }
    return Int32Array.from(out);
  }

  // ---- Layout -------------------------------------------------------------

  const app = document.getElementById("app");
  const search = el("input", {
    type: "search", id: "filter-text", placeholder: "Filter by name or identifier",
  });
  search.setAttribute("aria-label", "Filter by name or identifier");
  const onlyHits = el("input", { type: "checkbox", id: "only-hits" });
  const onlyRepeats = el("input", { type: "checkbox", id: "only-repeats" });
  const count = el("span", { className: "count", id: "row-count" });
  app.append(el("div", { className: "controls" }, [
    search,
    el("label", {}, [onlyHits, " only with hits"]),
    el("label", {}, [onlyRepeats, " only with repeats"]),
    count,
  ]));

  const table = el("table", { className: "seqs", id: "seq-table" });
  const headRow = el("tr");
  for (const col of columns) {
    const th = el("th", { className: col.num ? "num" : "", scope: "col" });
    th.dataset.key = col.key;
    const b = el("button", { type: "button", textContent: col.label });
    b.addEventListener("click", () => {
      if (state.sortKey === col.key) {
        state.sortDir = -state.sortDir;
      } else {
        state.sortKey = col.key;
        state.sortDir = 1;
      }
      sorted = sortOrder();
      view = filterView();
      state.page = 0;
      render();
    });
    th.append(b);
    headRow.append(th);
  }
  const tbody = el("tbody");
  table.append(el("thead", {}, [headRow]), tbody);
  app.append(table);

  const pageSize = el("select", { id: "page-size" });
  for (const size of [25, 50, 100, 200, 500]) {
    pageSize.append(el("option", { value: String(size), textContent: size + " rows", selected: size === 100 }));
  }
  const pageInput = el("input", { type: "number", id: "page-number", min: "1" });
  pageInput.setAttribute("aria-label", "Page");
  const pageTotal = el("span");
  const nav = (label, id, to) => {
    const b = el("button", { type: "button", textContent: label, id });
    b.addEventListener("click", () => goTo(to()));
    return b;
  };
  const pager = el("div", { className: "pager" }, [
    nav("\u00AB First", "page-first", () => 0),
    nav("\u2039 Previous", "page-prev", () => state.page - 1),
    el("span", {}, ["Page ", pageInput, " of ", pageTotal]),
    nav("Next \u203A", "page-next", () => state.page + 1),
    nav("Last \u00BB", "page-last", () => Infinity),
    pageSize,
  ]);
  app.append(pager);

  function pageCount() {
    return Math.max(1, Math.ceil(view.length / state.pageSize));
  }
  function goTo(page) {
    state.page = Math.min(Math.max(0, page), pageCount() - 1);
    render();
  }
  pageInput.addEventListener("change", () => goTo((parseInt(pageInput.value, 10) || 1) - 1));
  pageSize.addEventListener("change", () => {
    const first = state.page * state.pageSize;
    state.pageSize = parseInt(pageSize.value, 10);
    state.page = Math.floor(first / state.pageSize);
    render();
  });

  let typing = 0;
  search.addEventListener("input", () => {
    clearTimeout(typing);
    typing = setTimeout(() => {
      state.text = search.value;
      view = filterView();
      state.page = 0;
      render();
    }, 150);
  });
  for (const [box, key] of [[onlyHits, "onlyHits"], [onlyRepeats, "onlyRepeats"]]) {
    box.addEventListener("change", () => {
      state[key] = box.checked;
      view = filterView();
      state.page = 0;
      render();
    });
  }

  // ---- Table rows ---------------------------------------------------------

  function render() {
    for (const th of headRow.children) {
      if (th.dataset.key === state.sortKey) {
        th.setAttribute("aria-sort", state.sortDir > 0 ? "ascending" : "descending");
      } else {
        th.removeAttribute("aria-sort");
      }
    }
    const total = view.length;
    count.textContent = total === n ? n + " sequences" : total + " of " + n + " sequences";
    pageInput.value = String(state.page + 1);
    pageInput.max = String(pageCount());
    pageTotal.textContent = String(pageCount());

    const rows = document.createDocumentFragment();
    const from = state.page * state.pageSize;
    const to = Math.min(total, from + state.pageSize);
    for (let k = from; k < to; k++) {
      const i = view[k];
      const tr = el("tr", { className: "row", tabIndex: 0 });
      tr.dataset.seq = String(i + 1);
      for (const col of columns) {
        const td = el("td", { className: (col.num ? "num " : "") + (col.cls || "") });
        td.append(col.cell(i));
        tr.append(td);
      }
      rows.append(tr);
      if (i === state.open) {
        tr.classList.add("open");
        tr.setAttribute("aria-expanded", "true");
        rows.append(detailRow(i));
      } else {
        tr.setAttribute("aria-expanded", "false");
      }
    }
    if (total === 0) {
      rows.append(el("tr", {}, [el("td", {
        className: "empty", colSpan: columns.length,
        textContent: n === 0 ? "The run holds no sequences." : "No sequence matches the filter.",
      })]));
    }
    tbody.replaceChildren(rows);
    table.dataset.filter = state.text;  // the filter text the rows reflect
    document.getElementById("page-prev").disabled = state.page === 0;
    document.getElementById("page-first").disabled = state.page === 0;
    document.getElementById("page-next").disabled = state.page >= pageCount() - 1;
    document.getElementById("page-last").disabled = state.page >= pageCount() - 1;
  }

  // Opens the plot below a row, closing the one open before, without
  // rebuilding the page of rows.
  function toggle(tr) {
    const i = parseInt(tr.dataset.seq, 10) - 1;
    const before = tbody.querySelector("tr.detail");
    if (before) before.remove();
    const openRow = tbody.querySelector("tr.row.open");
    if (openRow) {
      openRow.classList.remove("open");
      openRow.setAttribute("aria-expanded", "false");
    }
    state.open = state.open === i ? -1 : i;
    if (state.open === i) {
      tr.classList.add("open");
      tr.setAttribute("aria-expanded", "true");
      tr.after(detailRow(i));
    }
  }
  tbody.addEventListener("click", (e) => {
    const tr = e.target.closest("tr.row");
    if (tr) toggle(tr);
  });
  tbody.addEventListener("keydown", (e) => {
    const tr = e.target.closest("tr.row");
    if (tr && e.target === tr && (e.key === "Enter" || e.key === " ")) {
      e.preventDefault();
      toggle(tr);
    }
  });

  // ---- Plot ---------------------------------------------------------------

  function detailRow(i) {
    const td = el("td", { colSpan: columns.length });
    const tr = el("tr", { className: "detail" }, [td]);
    tr.dataset.seq = String(i + 1);
    const facts = el("p", { className: "facts" });
    const fact = (...parts) => facts.append(el("span", {}, parts));
    fact("Sequence " + (i + 1));
    fact(nameField(names[i]));
    if (identifiers) fact(appendText(el("span"), identifiers[i]));
    fact(length[i] + " residues");
    fact(hits[i] + (hits[i] === 1 ? " hit" : " hits") + ", sum " + milli(sumMilli[i]));
    fact(repeatDist[i] > 0 ? "repeat with distance " + repeatDist[i] + " from residue " + repeatPos[i]
      : "no repeat");
    td.append(facts);

    let profile;
    try {
      profile = decodeProfile(i);
    } catch (err) {
      td.append(el("p", { className: "note", textContent: String(err.message) }));
      return tr;
    }
    if (length[i] === 0) {
      td.append(el("p", { className: "note", textContent: "The sequence has no residues: nothing to plot." }));
      return tr;
    }
    let possible = 0;
    for (const s of profile.state) possible += s === 2 ? 1 : 0;
    const wrap = el("div", { className: "plot-wrap" });
    td.append(wrap);
    // Drawn once the row is in the page, so that the plot takes its width.
    requestAnimationFrame(() => {
      wrap.append(plot(i, profile, Math.max(640, Math.min(td.clientWidth - 26, 1600))));
    });
    const legend = el("p", { className: "legend" });
    const key = (cls, style, text) => {
      const mark = el("i", { className: cls });
      Object.assign(mark.style, style);
      legend.append(el("span", {}, [mark, text]));
    };
    key("", { borderColor: "var(--accent)" }, "score of the window at each residue");
    key("", { borderColor: "var(--thresh)", borderTopStyle: "dashed" }, "threshold @thresh@");
    key("dot", { background: "var(--hit)" }, "hit");
    if (possible > 0) key("dot", { border: "1.5px solid var(--possible)" }, "possible hit");
    if (repeatDist[i] > 0) key("", { borderColor: "var(--repeat)", borderTopStyle: "dotted" }, "repeat spacing");
    td.append(legend);
    if (possible > 0) {
      td.append(el("p", {
        className: "note",
        textContent: possible + " residues after the @listed@ hits listed in the report show @undecided_text@, which lies on " +
          "either side of the threshold; the hit count says that some but not all of them are hits.",
      }));
    }
    return tr;
  }

  function svg(tag, attrs, text) {
    const e = document.createElementNS(SVG, tag);
    for (const k in attrs) e.setAttribute(k, attrs[k]);
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function tickStep(span, room) {
    const raw = span / Math.max(1, room);
    const pow = Math.pow(10, Math.floor(Math.log10(raw)));
    for (const m of [1, 2, 5, 10]) if (m * pow >= raw) return Math.max(1, m * pow);
    return Math.max(1, 10 * pow);
  }

  function plot(i, profile, width) {
    const L = length[i];
    const height = 300;
    const m = { left: 46, right: 14, top: 26, bottom: 40 };
    const pw = width - m.left - m.right;
    const ph = height - m.top - m.bottom;
    const x = (p) => m.left + (L === 1 ? pw / 2 : ((p - 1) / (L - 1)) * pw);
    const y = (v) => m.top + ph * (1 - v / MAX_SCORE);
    const root = svg("svg", {
      class: "plot", width, height, viewBox: "0 0 " + width + " " + height, role: "img",
      "aria-label": "Residue profile of sequence " + (i + 1),
    });
    root.dataset.seq = String(i + 1);

    const grid = svg("g", { class: "grid-lines" });
    for (let k = 0; k <= @top_tenths@; k++) {
      const v = k / 10;
      grid.append(svg("line", { class: k === 0 ? "axis" : "grid", x1: m.left, x2: m.left + pw, y1: y(v), y2: y(v) }));
      grid.append(svg("text", { x: m.left - 6, y: y(v) + 4, "text-anchor": "end" }, v.toFixed(1)));
    }
    const step = tickStep(L, pw / 80);
    const ticks = [1];
    for (let t = step; t <= L; t += step) if (t > 1) ticks.push(t);
    for (const t of ticks) {
      grid.append(svg("line", { class: "axis", x1: x(t), x2: x(t), y1: m.top + ph, y2: m.top + ph + 4 }));
      grid.append(svg("text", { x: x(t), y: m.top + ph + 16, "text-anchor": "middle" }, String(t)));
    }
    grid.append(svg("text", { x: m.left + pw / 2, y: height - 6, "text-anchor": "middle" }, "residue"));
    grid.append(svg("text", {
      x: 12, y: m.top + ph / 2, "text-anchor": "middle", transform: "rotate(-90 12 " + (m.top + ph / 2) + ")",
    }, "score"));
    root.append(grid);

    root.append(svg("line", { class: "thresh", x1: m.left, x2: m.left + pw, y1: y(THRESHOLD), y2: y(THRESHOLD) }));
    root.append(svg("text", {
      class: "thresh-label", x: m.left + pw - 2, y: y(THRESHOLD) - 4, "text-anchor": "end",
    }, "threshold @thresh@"));

    if (repeatDist[i] > 0) {
      const g = svg("g", { class: "repeat" });
      const d = repeatDist[i];
      const p0 = repeatPos[i];
      for (let p = p0, k = 0; p <= L; p += d, k++) {
        g.append(svg("line", { class: k < 2 ? "span" : "", x1: x(p), x2: x(p), y1: m.top - 8, y2: m.top + ph }));
      }
      const top = m.top - 8;
      g.append(svg("line", { class: "span", x1: x(p0), x2: x(Math.min(p0 + d, L)), y1: top, y2: top }));
      g.append(svg("text", { x: x(p0) + 3, y: top - 4 },
        "repeat: distance " + d + " from residue " + p0));
      root.append(g);
    }

    const points = new Array(L);
    for (let p = 1; p <= L; p++) points[p - 1] = x(p).toFixed(1) + "," + y(profile.score[p - 1] / 100).toFixed(1);
    const line = svg("polyline", { class: "profile", points: points.join(" ") });
    line.dataset.residues = String(L);
    root.append(line);

    const marks = svg("g", { class: "hits" });
    for (let p = 1; p <= L; p++) {
      const s = profile.state[p - 1];
      if (s === 0) continue;
      const c = svg("circle", {
        class: s === 1 ? "hit" : "possible", cx: x(p).toFixed(1), cy: y(profile.score[p - 1] / 100).toFixed(1), r: 2.6,
      });
      c.dataset.residue = String(p);
      marks.append(c);
    }
    root.append(marks);

    // Hover readout: the residue under the pointer and its score.
    const guide = svg("line", { class: "guide", y1: m.top, y2: m.top + ph, visibility: "hidden" });
    const readout = svg("text", { class: "readout", x: width - m.right, y: 12, "text-anchor": "end" });
    readout.setAttribute("visibility", "hidden");
    const overlay = svg("rect", { x: m.left, y: m.top, width: pw, height: ph, fill: "transparent" });
    overlay.addEventListener("mousemove", (e) => {
      const box = root.getBoundingClientRect();
      const px = ((e.clientX - box.left) / box.width) * width;
      const p = Math.min(L, Math.max(1, Math.round(L === 1 ? 1 : ((px - m.left) / pw) * (L - 1) + 1)));
      const st = profile.state[p - 1];
      guide.setAttribute("x1", x(p));
      guide.setAttribute("x2", x(p));
      guide.setAttribute("visibility", "visible");
      readout.textContent = "residue " + p + ": " + (profile.score[p - 1] / 100).toFixed(2) +
        (st === 1 ? ", hit" : st === 2 ? ", possible hit" : "");
      readout.setAttribute("visibility", "visible");
    });
    overlay.addEventListener("mouseleave", () => {
      guide.setAttribute("visibility", "hidden");
      readout.setAttribute("visibility", "hidden");
    });
    root.append(guide, readout, overlay);
    return root;
  }

  // ---- Start --------------------------------------------------------------

  sorted = sortOrder();
  view = sorted;
  render();
  document.documentElement.dataset.ready = String(Math.round(performance.now()));
})();
