// The web side of the benchmark (bench/run.sh): how much a visitor's browser
// loads for the web package, and how soon a fresh headless browser shows its
// frame, beside the desktop program's time to present from the same run.
//
//   node bench/web.mjs RUNS PACKAGE CHROMIUM FONT_PATH RESULTS_JSON
//
// Each run starts a fresh chromium through the tests' browser driver on the
// package as it ships (FONT_PATH, where the program opens its font, is the
// driver's --font-path), served with its compressed copies, with the tests'
// chromium flags (software compositing, as a browser without a usable GPU
// does). It runs the page and, for the browser's own floor, bench/floor/ (a
// 2D canvas filled by the page's script, nothing else), each RUNS times,
// interleaved. The page's weight is each file it loaded, gzip -9, added up; what
// the server sent (the brotli copies, where the browser takes them) is given
// beside it. RESULTS_JSON is the desktop figures' file: the desktop's median
// time from start to present is read from it, and the web figures are added
// to it.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { constants, gzipSync } from 'node:zlib';

const [runsText, pkg, chromium, fontPath, resultsFile] = process.argv.slice(2);
const runs = Number(runsText);
if (!(runs >= 1) || !pkg || !chromium || !fontPath || !resultsFile) {
  process.stderr.write('usage: node bench/web.mjs RUNS PACKAGE CHROMIUM FONT_PATH RESULTS_JSON\n');
  process.exit(2);
}
const here = path.dirname(fileURLToPath(import.meta.url));
const driver = path.resolve(here, '../tests/web/driver.mjs');
const floor = path.join(here, 'floor');

const pages = { page: pkg, floor };
// Flags added to the driver's own, by name; none now, but a comparison with
// other flags is one line here.
const flagSets = { tests: [] };

function runOnce(dir, flags) {
  const out = mkdtempSync(path.join(tmpdir(), 'bench-web-'));
  try {
    const report = execFileSync(process.execPath,
      [driver, '--package', dir, '--font-path', fontPath, '--out', out, '--chromium', chromium,
        ...flags.map((f) => `--chromium-flag=${f}`)], { encoding: 'utf8' });
    const run = { loaded: [] };
    for (const line of report.split('\n')) {
      const [key, ...rest] = line.split(' ');
      if (['first_frame_ms', 'status', 'main_ms'].includes(key)) run[key] = Number(rest[0]);
      if (key === 'context') run.context = rest[0];
      if (key === 'context_ms') [run.context_asked_ms, run.context_given_ms] = rest.map(Number);
      if (key === 'loaded') run.loaded.push({ path: rest[0], sent: Number(rest[1]), end: Number(rest[3]) });
    }
    if (run.status !== 0 || !(run.first_frame_ms >= 0)) {
      throw new Error(`the page showed no frame, or the program failed:\n${report}`);
    }
    return run;
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
}

function summary(values) {
  const v = [...values].sort((a, b) => a - b);
  const n = v.length;
  return { median: n % 2 ? v[(n - 1) / 2] : (v[n / 2 - 1] + v[n / 2]) / 2, min: v[0], max: v[n - 1] };
}

// An untimed run of each first, so that every timed one starts with warm file
// caches; then each kind of run in turn, so that the machine's load falls on
// all of them alike.
const samples = {};
for (const p of Object.keys(pages)) {
  for (const f of Object.keys(flagSets)) samples[`${p}/${f}`] = [];
  runOnce(pages[p], flagSets.tests);
}
for (let i = 0; i < runs; i++) {
  for (const [f, flags] of Object.entries(flagSets)) {
    for (const [p, dir] of Object.entries(pages)) samples[`${p}/${f}`].push(runOnce(dir, flags));
  }
}

const page = samples['page/tests'];
const files = page[0].loaded.map(({ path: p, sent }) => {
  const name = decodeURIComponent(p).replace(/^\//, '') || 'index.html';
  const bytes = readFileSync(path.join(pkg, name));
  return { name, bytes: bytes.length, gzip9: gzipSync(bytes, { level: constants.Z_BEST_COMPRESSION }).length, sent };
});
const total = (key) => files.reduce((sum, f) => sum + f[key], 0);

const results = JSON.parse(readFileSync(resultsFile, 'utf8'));
const desktop = results.metrics.start_to_present_ms['simple-graphics'].median;
const firstFrame = Object.fromEntries(Object.entries(samples).map(([k, s]) => [k, {
  ...summary(s.map((r) => r.first_frame_ms)), samples: s.map((r) => r.first_frame_ms) }]));
const ratio = (s) => (desktop > 0 ? s.median / desktop : 0);
// Where the page's time goes: until its files have
// arrived (the page, the program, the font: the last one's end), until main
// starts (the program compiled and its runtime started), until the program
// asks the canvas for its context (SDL_Init, the window and the renderer),
// and from there to the first frame shown (the drawing, the present and the
// browser's compositing).
const lastFile = (r) => Math.max(...r.loaded.map((l) => l.end));
const split = {
  fetched_ms: summary(page.map(lastFile)),
  main_started_ms: summary(page.map((r) => r.main_ms)),
  context_asked_ms: summary(page.map((r) => r.context_asked_ms)),
  first_frame_ms: firstFrame['page/tests'],
};

const kb = (bytes) => (bytes / 1000).toFixed(1);
const cell = (s) => `${s.median.toFixed(1)} (${s.min.toFixed(1)}-${s.max.toFixed(1)})`;
console.log(`\n${`first frame, fresh headless chromium, ${runs} runs`.padEnd(44)} ` +
  `${'median (min-max) ms'.padStart(26)} ${'ratio'.padStart(7)}`);
const names = Object.fromEntries(Object.keys(samples).map((k) => {
  const [p, f] = k.split('/');
  return [k, `the ${p === 'page' ? 'page' : 'floor page'}, ${f === 'tests' ? "the tests' flags" : f}`];
}));
for (const [k, name] of Object.entries(names)) {
  console.log(`${name.padEnd(44)} ${cell(firstFrame[k]).padStart(26)} ${ratio(firstFrame[k]).toFixed(2).padStart(7)}`);
}
console.log(`(ratios to the desktop's start_to_present_ms, ${desktop.toFixed(1)}; ` +
  `the page's canvas context: ${page[0].context})`);
console.log("\nthe page, the tests' flags, navigation to:");
for (const [k, s] of Object.entries(split)) console.log(`  ${k.padEnd(42)} ${cell(s).padStart(26)}`);
console.log(`\n${'loaded'.padEnd(44)} ${'bytes'.padStart(10)} ${'gzip -9'.padStart(10)} ${'sent'.padStart(10)}`);
for (const f of [...files, { name: 'all', bytes: total('bytes'), gzip9: total('gzip9'), sent: total('sent') }]) {
  console.log(`${f.name.padEnd(44)} ${String(f.bytes).padStart(10)} ${String(f.gzip9).padStart(10)} ${String(f.sent).padStart(10)}`);
}
console.log(`\npage weight: ${kb(total('gzip9'))} KB gzip -9 (${kb(total('sent'))} KB sent)`);

results.web = {
  runs,
  first_frame_ms: firstFrame,
  ratio_to_desktop_start_to_present: Object.fromEntries(Object.entries(firstFrame).map(([k, s]) => [k, ratio(s)])),
  page_split_ms: split,
  files,
  weight_gzip9_bytes: total('gzip9'),
  weight_sent_bytes: total('sent'),
};
writeFileSync(resultsFile, JSON.stringify(results, null, 2) + '\n');
console.log(`\nadded to ${resultsFile}`);
