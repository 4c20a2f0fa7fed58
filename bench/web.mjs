// The web side of the benchmark (bench/run.sh): how much a visitor's browser
// loads for the web package, and how soon a fresh headless browser shows its
// frame, beside the desktop program's time to present from the same run.
//
//   node bench/web.mjs RUNS PACKAGE CHROMIUM RESULTS_JSON
//
// Each run starts a fresh chromium through the tests' browser driver on the
// package as it ships, served with its compressed copies. The page's weight is
// each file it loaded, gzip -9, added up; what the server sent (the brotli
// copies, where the browser takes them) is given beside it. RESULTS_JSON is
// the desktop figures' file: the desktop's median time from start to present
// is read from it, and the web figures are added to it.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { constants, gzipSync } from 'node:zlib';

const [runsText, pkg, chromium, resultsFile] = process.argv.slice(2);
const runs = Number(runsText);
if (!(runs >= 1) || !pkg || !chromium || !resultsFile) {
  process.stderr.write('usage: node bench/web.mjs RUNS PACKAGE CHROMIUM RESULTS_JSON\n');
  process.exit(2);
}
const driver = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../tests/web/driver.mjs');

function runOnce() {
  const out = mkdtempSync(path.join(tmpdir(), 'bench-web-'));
  try {
    const report = execFileSync(process.execPath,
      [driver, '--package', pkg, '--out', out, '--chromium', chromium], { encoding: 'utf8' });
    const run = { loaded: [] };
    for (const line of report.split('\n')) {
      const [key, ...rest] = line.split(' ');
      if (key === 'first_frame_ms' || key === 'status') run[key] = Number(rest[0]);
      if (key === 'context_ms') [run.context_asked_ms, run.context_given_ms] = rest.map(Number);
      if (key === 'loaded') run.loaded.push({ path: rest[0], sent: Number(rest[1]) });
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

// An untimed run first, so that every timed one starts with warm file caches.
runOnce();
const samples = [];
for (let i = 0; i < runs; i++) samples.push(runOnce());

const files = samples[0].loaded.map(({ path: p, sent }) => {
  const name = decodeURIComponent(p).replace(/^\//, '') || 'index.html';
  const bytes = readFileSync(path.join(pkg, name));
  return { name, bytes: bytes.length, gzip9: gzipSync(bytes, { level: constants.Z_BEST_COMPRESSION }).length, sent };
});
const total = (key) => files.reduce((sum, f) => sum + f[key], 0);

const results = JSON.parse(readFileSync(resultsFile, 'utf8'));
const desktop = results.metrics.start_to_present_ms['simple-graphics'].median;
const present = summary(samples.map((s) => s.first_frame_ms));
const ratio = desktop > 0 ? present.median / desktop : 0;
// Where the time goes: until the program asks for its WebGL context (the
// page, the program's loading and start-up, SDL_Init and the window), and the
// browser's making of that context, the first of a fresh browser.
const toContext = summary(samples.map((s) => s.context_asked_ms));
const making = summary(samples.map((s) => s.context_given_ms - s.context_asked_ms));

const kb = (bytes) => (bytes / 1000).toFixed(1);
const cell = (s) => `${s.median.toFixed(1)} (${s.min.toFixed(1)}-${s.max.toFixed(1)})`;
console.log(`\n${'web page, fresh headless chromium'.padEnd(40)} ${'median (min-max)'.padStart(26)} ${'ratio'.padStart(7)}`);
console.log(`${'navigation_to_present_ms'.padEnd(40)} ${cell(present).padStart(26)} ${ratio.toFixed(2).padStart(7)}` +
  `  (to the desktop's start_to_present_ms, ${desktop.toFixed(1)})`);
console.log(`${'  navigation_to_context_asked_ms'.padEnd(40)} ${cell(toContext).padStart(26)}`);
console.log(`${'  context_making_ms'.padEnd(40)} ${cell(making).padStart(26)}`);
console.log(`\n${'loaded'.padEnd(40)} ${'bytes'.padStart(10)} ${'gzip -9'.padStart(10)} ${'sent'.padStart(10)}`);
for (const f of [...files, { name: 'all', bytes: total('bytes'), gzip9: total('gzip9'), sent: total('sent') }]) {
  console.log(`${f.name.padEnd(40)} ${String(f.bytes).padStart(10)} ${String(f.gzip9).padStart(10)} ${String(f.sent).padStart(10)}`);
}
console.log(`\npage weight: ${kb(total('gzip9'))} KB gzip -9 (${kb(total('sent'))} KB sent)`);

results.web = {
  runs,
  navigation_to_present_ms: { ...present, samples: samples.map((s) => s.first_frame_ms) },
  navigation_to_context_asked_ms: toContext,
  context_making_ms: making,
  ratio_to_desktop_start_to_present: ratio,
  files,
  weight_gzip9_bytes: total('gzip9'),
  weight_sent_bytes: total('sent'),
};
writeFileSync(resultsFile, JSON.stringify(results, null, 2) + '\n');
console.log(`\nadded to ${resultsFile}`);
