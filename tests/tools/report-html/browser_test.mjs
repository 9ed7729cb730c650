// The page written by report-html, in headless Chromium: it loads without a
// console error, its table sorts and filters, a row opens the plot of its
// sequence's profile, and a run of 100000 sequences stays quick.
//
// Environment (set by CTest): REPORT_HTML (the program), REPORT_HTML_MAKE_RUN
// (the made-up run generator), REPORT_HTML_FIXTURES (the fixtures folder) and
// REPORT_HTML_OUT (where pages, the large run and the screenshots go).
// REPORT_HTML_CHROMIUM overrides the chromium found on PATH.
//
// Prints "SKIPPED: ..." and exits 0 when chromium or playwright-core is not
// installed; install-test-deps.sh installs both.
import { execFileSync } from "node:child_process";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";

function findOnPath(names) {
  for (const dir of (process.env.PATH || "").split(path.delimiter)) {
    for (const name of names) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch {
        // not here
      }
    }
  }
  return null;
}

function skip(why) {
  process.stdout.write("SKIPPED: " + why + "\n");
  process.exit(0);
}

const chromiumPath = process.env.REPORT_HTML_CHROMIUM || findOnPath(["chromium", "chromium-browser"]);
if (!chromiumPath) skip("chromium is not on PATH (tests/tools/report-html/install-test-deps.sh installs it)");
let chromium;
try {
  ({ chromium } = await import("playwright-core"));
} catch {
  skip("playwright-core is not installed (run npm ci in tests/tools/report-html)");
}

for (const v of ["REPORT_HTML", "REPORT_HTML_MAKE_RUN", "REPORT_HTML_FIXTURES", "REPORT_HTML_OUT"]) {
  if (!process.env[v]) throw new Error(v + " is not set");
}
const out = process.env.REPORT_HTML_OUT;
fs.mkdirSync(out, { recursive: true });
const fixtureRun = path.join(process.env.REPORT_HTML_FIXTURES, "run1");
const BIG_RUN = 100000;

let context;
let page;
let problems = [];  // console errors and uncaught exceptions of the page

function reportHtml(args) {
  execFileSync(process.env.REPORT_HTML, args, { stdio: ["ignore", "inherit", "inherit"] });
}

async function open(file) {
  problems = [];
  const started = Date.now();
  await page.goto("file://" + file);
  await page.waitForSelector("html[data-ready]");
  return Date.now() - started;
}

// The sequence numbers of the table rows, top to bottom.
function rowNumbers() {
  return page.$$eval("#seq-table tbody tr.row", (rows) => rows.map((r) => Number(r.dataset.seq)));
}

async function sortBy(key) {
  await page.click(`#seq-table th[data-key="${key}"] button`);
}

// The scores of sequence `number` in a profile file, as written there.
function profileScores(file, number) {
  const lines = fs.readFileSync(file, "latin1").split("\n");
  let seen = 0;
  const scores = [];
  for (const line of lines) {
    if (line.length === 13 && !/[0-9]/.test(line[12])) {
      seen++;
      continue;
    }
    if (seen === number) scores.push(Number(line.slice(1, 5)));
  }
  return scores;
}

// Reads the plot back: the score of every polyline point, from the y of the
// 0.0 axis and of the threshold line.
function plotReadBack() {
  return page.$eval("svg.plot", (svg) => {
    const zero = Number(svg.querySelector("line.axis").getAttribute("y1"));
    const thresh = Number(svg.querySelector("line.thresh").getAttribute("y1"));
    const points = svg.querySelector("polyline.profile").getAttribute("points").trim().split(/\s+/);
    const score = (y) => (0.101 * (zero - y)) / (zero - thresh);
    return {
      residues: Number(svg.querySelector("polyline.profile").dataset.residues),
      scores: points.map((p) => score(Number(p.split(",")[1]))),
      hits: [...svg.querySelectorAll("circle.hit")].map((c) => Number(c.dataset.residue)),
      possible: [...svg.querySelectorAll("circle.possible")].map((c) => Number(c.dataset.residue)),
      repeatLines: svg.querySelectorAll("g.repeat line").length,
    };
  });
}

before(async () => {
  reportHtml(["-d", fixtureRun, "-m", path.join(fixtureRun, "names.tsv"), "-o", path.join(out, "run1.html")]);
  console.log("# pages and screenshots go to " + out);
  const isRoot = typeof process.getuid === "function" && process.getuid() === 0;
  const profileDir = fs.mkdtempSync(path.join(os.tmpdir(), "report-html-chromium-"));
  context = await chromium.launchPersistentContext(profileDir, {
    executablePath: chromiumPath,
    headless: true,
    // Chromium refuses to start as root inside its sandbox.
    chromiumSandbox: !isRoot,
    args: [
      "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update",
      "--disable-sync", "--disable-quic",
    ],
    viewport: { width: 1280, height: 900 },
  });
  page = context.pages()[0] || (await context.newPage());
  page.on("console", (m) => {
    if (m.type() === "error") problems.push("console: " + m.text());
  });
  page.on("pageerror", (e) => problems.push("exception: " + e.message));
});

after(async () => {
  if (context) await context.close();
});

describe("the fixture run's page", () => {
  before(async () => {
    await open(path.join(out, "run1.html"));
  });

  it("shows the run summary and every sequence", async () => {
    const summary = await page.$$eval(".summary dd", (dds) => Object.fromEntries(dds.map((d) => [d.id, d.textContent])));
    assert.deepEqual(summary, {
      "sum-n": "6", "sum-nz": "4", "sum-nrep": "1", "sum-thresh": "0.101", "sum-res": "247", "sum-hits": "30",
    });
    assert.deepEqual(await rowNumbers(), [1, 2, 3, 4, 5, 6]);
    const lengths = await page.$$eval("#seq-table tbody tr.row", (rows) =>
      rows.map((r) => [r.children[3].textContent, r.children[4].textContent]));
    assert.deepEqual(lengths, [["42", "42"], ["16", "20"], ["80", "80"], ["0", "0"], ["64", "64"], ["45", "45"]]);
    // Blanks and bytes of the name field and the identifier are shown, not
    // interpreted.
    const row4 = await page.$$eval('tr.row[data-seq="4"] td', (tds) => tds.map((td) => td.textContent));
    assert.equal(row4[1], 'X <\\xff&"');
    assert.equal(row4[2], "<b>bold</b> \u00e9t\u00e9 \\xe2\\x80\\xaeevil\\xe2\\x80\\xac \\xc3(");
    assert.equal(await page.$$eval("b", (b) => b.length), 0);
    assert.deepEqual(problems, []);
  });

  it("sorts by a column when its header is clicked", async () => {
    await sortBy("hits");
    assert.deepEqual(await rowNumbers(), [2, 4, 6, 1, 3, 5]);
    assert.equal(await page.getAttribute('th[data-key="hits"]', "aria-sort"), "ascending");
    await sortBy("hits");
    assert.deepEqual(await rowNumbers(), [5, 3, 1, 6, 2, 4]);
    assert.equal(await page.getAttribute('th[data-key="hits"]', "aria-sort"), "descending");
    await sortBy("name");
    assert.deepEqual(await rowNumbers(), [5, 3, 1, 2, 4, 6]);
    // Sequences without a repeat come last in both directions.
    await sortBy("rdist");
    assert.deepEqual(await rowNumbers(), [3, 1, 2, 4, 5, 6]);
    await sortBy("rdist");
    assert.deepEqual(await rowNumbers(), [3, 1, 2, 4, 5, 6]);
    await sortBy("sum");
    assert.deepEqual(await rowNumbers(), [2, 4, 6, 1, 3, 5]);
    await sortBy("num");
    assert.deepEqual(await rowNumbers(), [1, 2, 3, 4, 5, 6]);
    assert.deepEqual(problems, []);
  });

  it("filters by text, hits and repeats", async () => {
    const filter = async (text) => {
      await page.fill("#filter-text", text);
      await page.waitForFunction((t) => document.getElementById("seq-table").dataset.filter === t, text);
      return rowNumbers();
    };
    assert.deepEqual(await filter("rep"), [3]);
    assert.equal(await page.textContent("#row-count"), "1 of 6 sequences");
    assert.deepEqual(await filter("BOLD"), [4]);
    assert.deepEqual(await filter("\\xff"), [4]);
    assert.deepEqual(await filter("nothing like it"), []);
    assert.equal(await page.textContent("#seq-table tbody td.empty"), "No sequence matches the filter.");
    assert.deepEqual(await filter(""), [1, 2, 3, 4, 5, 6]);
    await page.check("#only-hits");
    assert.deepEqual(await rowNumbers(), [1, 3, 5, 6]);
    await page.check("#only-repeats");
    assert.deepEqual(await rowNumbers(), [3]);
    await page.uncheck("#only-hits");
    await page.uncheck("#only-repeats");
    assert.deepEqual(await rowNumbers(), [1, 2, 3, 4, 5, 6]);
    assert.deepEqual(problems, []);
  });

  it("draws a sequence's profile when its row is clicked", async () => {
    assert.equal(await page.$$eval("svg", (s) => s.length), 0);  // no plot before a click
    await page.click('tr.row[data-seq="3"]');
    await page.waitForSelector('svg.plot[data-seq="3"]');
    const plot = await plotReadBack();
    assert.equal(plot.residues, 80);
    assert.equal(plot.scores.length, 80);
    const expected = profileScores(path.join(fixtureRun, "STDOUT"), 3);
    assert.equal(expected.length, 80);
    plot.scores.forEach((s, k) => assert.ok(Math.abs(s - expected[k]) < 0.003, `residue ${k + 1}: ${s} for ${expected[k]}`));
    assert.deepEqual(plot.hits, [20, 36, 52, 53]);
    assert.deepEqual(plot.possible, []);
    // Lines at residues 20, 36, 52 and 68, and the span from 20 to 36.
    assert.equal(plot.repeatLines, 5);
    await page.locator('tr.detail[data-seq="3"]').screenshot({ path: path.join(out, "report-html-plot-repeat.png") });

    // Past the 20 listed hits, three residues at 0.10 hold one more hit.
    await page.click('tr.row[data-seq="5"]');
    await page.waitForSelector('svg.plot[data-seq="5"]');
    assert.equal(await page.$$eval("svg.plot", (s) => s.length), 1);  // one plot open at a time
    const many = await plotReadBack();
    assert.equal(many.scores.length, 64);
    assert.deepEqual(many.hits, [...Array.from({ length: 21 }, (_, k) => 19 + k), 43]);
    assert.deepEqual(many.possible, [40, 41, 42]);
    assert.match(await page.textContent('tr.detail[data-seq="5"]'), /3 residues after the 20 hits/);
    await page.locator('tr.detail[data-seq="5"]').screenshot({ path: path.join(out, "report-html-plot-possible.png") });

    // 0.1010 shows as 0.10 and is a hit.
    await page.focus('tr.row[data-seq="6"]');
    await page.keyboard.press("Enter");
    await page.waitForSelector('svg.plot[data-seq="6"]');
    assert.deepEqual((await plotReadBack()).hits, [22]);

    await page.click('tr.row[data-seq="4"]');
    assert.match(await page.textContent('tr.detail[data-seq="4"]'), /no residues: nothing to plot/);
    await page.click('tr.row[data-seq="4"]');
    assert.equal(await page.$$eval("tr.detail", (d) => d.length), 0);
    assert.deepEqual(problems, []);
  });
});

describe("a run without sequences", () => {
  it("says so instead of showing rows", async () => {
    const dir = path.join(out, "empty-run");
    execFileSync(process.env.REPORT_HTML_MAKE_RUN, [dir, "0"]);
    reportHtml(["-d", dir, "-o", path.join(out, "empty.html")]);
    await open(path.join(out, "empty.html"));
    assert.equal(await page.textContent("#sum-n"), "0");
    assert.equal(await page.textContent("#row-count"), "0 sequences");
    assert.equal(await page.textContent("#seq-table tbody td.empty"), "The run holds no sequences.");
    await sortBy("hits");
    await page.check("#only-hits");
    assert.deepEqual(await rowNumbers(), []);
    assert.deepEqual(problems, []);
  });
});

describe(`a run of ${BIG_RUN} sequences`, () => {
  const dir = path.join(out, "big-run");
  const file = path.join(out, "big.html");
  let loadMs;

  before(async () => {
    execFileSync(process.env.REPORT_HTML_MAKE_RUN, [dir, String(BIG_RUN), "40", "160", "7"]);
    const t0 = Date.now();
    reportHtml(["-d", dir, "-m", path.join(dir, "names.tsv"), "-o", file]);
    const writeMs = Date.now() - t0;
    loadMs = await open(file);
    const readyMs = Number(await page.getAttribute("html", "data-ready"));
    const profileBytes = fs.statSync(path.join(dir, "STDOUT")).size;
    console.log(`# ${BIG_RUN} sequences: STDOUT ${(profileBytes / 1e6).toFixed(1)} MB; report-html ${writeMs} ms; ` +
      `page ${(fs.statSync(file).size / 1e6).toFixed(1)} MB; loaded and ready in ${loadMs} ms ` +
      `(script done ${readyMs} ms after navigation start)`);
  });

  it("renders one page of rows, not the whole table", async () => {
    assert.equal(await page.textContent("#row-count"), `${BIG_RUN} sequences`);
    assert.equal(await page.$$eval("#seq-table tbody tr", (r) => r.length), 100);
    assert.equal(await page.$$eval("svg", (s) => s.length), 0);
    assert.equal(await page.textContent(".pager span span"), String(BIG_RUN / 100));
    assert.ok(loadMs < 15000, `loading took ${loadMs} ms`);
    assert.deepEqual(problems, []);
  });

  it("sorts the whole run and opens the plot of a sequence with many hits", async () => {
    const hitsOf = () => page.$$eval("#seq-table tbody tr.row", (rows) => rows.map((r) => Number(r.children[5].textContent)));
    const t0 = Date.now();
    await sortBy("hits");
    await sortBy("hits");
    const sortMs = Date.now() - t0;
    const top = await hitsOf();
    assert.deepEqual(top, [...top].sort((a, b) => b - a));
    const row = page.locator("#seq-table tbody tr.row").first();
    const length = Number(await row.locator("td").nth(3).textContent());
    const t1 = Date.now();
    await row.click();
    await page.waitForSelector("svg.plot");
    const plotMs = Date.now() - t1;
    const plot = await plotReadBack();
    assert.equal(plot.scores.length, length);
    // Every hit is drawn, as a hit or, past the 20 listed ones at 0.10, as a possible hit.
    assert.ok(plot.hits.length <= top[0] && top[0] <= plot.hits.length + plot.possible.length);
    console.log(`# two sorts by hits of ${BIG_RUN} rows: ${sortMs} ms; plot drawn in ${plotMs} ms`);
    await page.locator("tr.detail").screenshot({ path: path.join(out, "report-html-plot-big.png") });
    await page.screenshot({ path: path.join(out, "report-html-page-big.png") });

    await page.click("#page-last");
    assert.equal(await page.inputValue("#page-number"), String(BIG_RUN / 100));
    const last = await hitsOf();
    assert.equal(last.length, 100);
    assert.ok(Math.max(...last) <= Math.min(...top));

    // The last sequence's profile sits at the end of the last profile element.
    await sortBy("num");
    await sortBy("num");
    assert.equal((await rowNumbers())[0], BIG_RUN);
    const lastRow = page.locator("#seq-table tbody tr.row").first();
    const lastLength = Number(await lastRow.locator("td").nth(3).textContent());
    await lastRow.click();
    await page.waitForSelector(`svg.plot[data-seq="${BIG_RUN}"]`);
    assert.equal((await plotReadBack()).scores.length, lastLength);
    assert.deepEqual(problems, []);
  });
});
