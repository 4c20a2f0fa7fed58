// Runs the web package once in Debian's headless chromium and reports what it
// observed, as lines a test can read; the test judges them (tests/watch.cpp),
// as it judges what it sees of the program on any other platform:
//
//   node tests/web/driver.mjs --package DIR --font-path FONT_PATH
//       [--font FILE | --no-font | --font-directory | --font-link]
//       --out DIR --chromium PATH [--user-during-hold]
//       [--profile DIR] [--chromium-flag=FLAG]...
//   node tests/web/driver.mjs --url URL --font-path FONT_PATH [--font FILE | ...] --out DIR ...
//
// It serves DIR on 127.0.0.1 (a free port), or opens URL, in a fresh profile
// (--profile, or a folder under --out), with the chromium at PATH. FONT_PATH
// is where the program opens its font (tests/scene.json's fontPath), relative to
// its working directory, which in the page is "/". Its npm packages are those
// tests/web/install.sh puts in build/web-driver/node_modules; what it runs in
// the page is tests/web/page.mjs. The page's request for its font (the one
// .ttf it fetches) is answered with FILE, or with 404 Not Found for the
// others; the package's files are left as they are. Without any of them the
// page gets its own.
// --font-directory and --font-link put, before the program starts, a
// directory or a link to a file that is not there at the font's path in the
// page's file system, where the program opens it.
// --user-during-hold clicks the canvas and presses Escape, q, Return and space, over
// and over, from the moment the program's window exists until it ends: on a
// busy machine the browser takes each of them late, and only those the page
// got while the frame was up tell anything. The program must have ended
// within 90 s of the page's opening (on two loaded cores it has taken over
// 30 s). --chromium-flag adds a flag to chromium's own. Standard output, one
// "key value" line each, times in ms since the page's load (navigation
// start), all on one clock:
//
//   context KIND       the kind of context the canvas got ("2d", "webgl",
//                      "webgl2"), or "none"
//   title TEXT         document.title once the program's window exists
//   canvas W H         the canvas's size in pixels then
//   context_ms A B     the program's asking the canvas for its context (A),
//                      and the browser's giving it (B): the window exists
//   main_ms N          main's start (-1 if it never started)
//   first_frame_ms N   the first compositor frame after that whose picture
//                      of the canvas differs from the one before; -1 if none
//   exit_ms N          the program's end, as the page saw it
//   look T HASH        a compositor frame drawn at T, one line each in order:
//                      its picture of the canvas, by hash
//   picture HASH PATH  each such picture as raw RGB bytes, W * H * 3 (at
//                      device scale 1), and beside it page-HASH.png, the
//                      whole page in the first frame that showed it
//   input_ms T KIND    a click on the canvas ("click") or a key press ("key")
//                      the page got at T
//   inputs_taken C K   the clicks and the key presses --user-during-hold sent
//                      that the browser had taken (dispatched in the page)
//                      when it answered (0 0 without it)
//   status N           the program's exit status as the page saw it
//   stdout HEX         the bytes the program wrote on standard output, in hex
//                      ("-" for none)
//   loaded PATH E D T  a line for each file the page loaded (the page itself
//                      first): its path on the server, and its size as
//                      transferred (E, compressed where the server sent it so)
//                      and as used (D), in bytes, 0 0 for one the driver
//                      answered itself (the font, with a font option); and
//                      when it had arrived (T)
//
// It also writes, in the --out DIR, console.txt (what the page said: its
// console, its errors and its failed requests, each line as it comes) and
// timeline.txt (the frames' times and pictures, by hash, and the times of the
// window, the inputs and the exit), however the run ended; screenshot.png,
// the whole page in the frame of first_frame_ms, if any; and
// page-at-failure.png when it failed.
//
// Exit status 0 when the run was observed to its end; otherwise a message on
// standard error and status 2 (1 for a wrong command line; 2 too when what
// stood at the font's path was not what a font option asked for), or 3 when
// the browser lost the page's canvas context during the run, which no program
// brings about.
//
// The frames come from DevTools' screencast, which sends each compositor
// frame with the time it was drawn. So that there are frames all along, a
// dot outside the canvas changes at every animation frame; a page whose
// thread is held by the program gets no such frames, and shows nothing new.
import { appendFileSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { parseArgs } from 'node:util';
import { address, serve } from '../../platforms/web/serve.mjs';
import { observer, resourceLoads, runSeen, timeOrigin, windowSeen } from './page.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const modules = path.resolve(here, '../../build/web-driver/node_modules');
// From the page's opening to the program's end, at most.
const timeoutMs = 90000;

// Chromium's flags, pinned: new headless, a WebGL context (which the page no
// longer asks for) through SwiftShader, and software compositing, as a
// browser does without a usable GPU (none here): the compositor on
// SwiftShader starts slowly and lags on a busy machine, where it showed the
// page's frames late enough to cut the hold short. Chromium will
// not start its sandbox as root, so only root goes without it.
const chromiumFlags = [
  ...(process.getuid?.() === 0 ? ['--no-sandbox'] : []),
  '--use-angle=swiftshader',
  '--enable-unsafe-swiftshader',
  '--disable-gpu-compositing',
  '--force-device-scale-factor=1',
  '--autoplay-policy=no-user-gesture-required',
];
const viewport = { width: 800, height: 760 };

function usage(message) {
  process.stderr.write(`web-driver: ${message}\n` +
    'usage: node tests/web/driver.mjs (--package DIR | --url URL) --font-path FONT_PATH ' +
    '[--font FILE | --no-font | --font-directory | --font-link] ' +
    '--out DIR --chromium PATH [--user-during-hold] [--profile DIR] [--chromium-flag=FLAG]...\n');
  process.exit(1);
}

function parseArguments(argv) {
  let values;
  try {
    ({ values } = parseArgs({
      args: argv,
      strict: true,
      options: {
        package: { type: 'string' },
        url: { type: 'string' },
        'font-path': { type: 'string' },
        font: { type: 'string' },
        'no-font': { type: 'boolean', default: false },
        'font-directory': { type: 'boolean', default: false },
        'font-link': { type: 'boolean', default: false },
        out: { type: 'string' },
        'user-during-hold': { type: 'boolean', default: false },
        chromium: { type: 'string' },
        'chromium-flag': { type: 'string', multiple: true, default: [] },
        profile: { type: 'string' },
      },
    }));
  } catch (error) {
    usage(error.message);
  }
  const options = { package: values.package, url: values.url, fontPath: values['font-path'],
    font: values.font, noFont: values['no-font'], out: values.out,
    userDuringHold: values['user-during-hold'], chromium: values.chromium,
    chromiumFlags: values['chromium-flag'],
    profile: values.profile,
    fixture: values['font-directory'] ? 'directory' : values['font-link'] ? 'dangling-link' : null };
  if (!options.package === !options.url) usage('give one of --package and --url');
  if (!options.fontPath) {
    usage("--font-path is needed: where the program opens its font (tests/scene.json's fontPath)");
  }
  const fontOptions = ['font', 'no-font', 'font-directory', 'font-link'].filter((o) => values[o]);
  if (fontOptions.length > 1) usage(`give one of --${fontOptions.join(', --')}, not more`);
  if (!options.out) usage('--out is needed');
  if (!options.chromium) usage('--chromium is needed');
  return options;
}

let PNG; // pngjs's, loaded from the driver's npm packages

// The RGB bytes of a rectangle of a PNG.
function crop(png, rect) {
  const image = PNG.sync.read(png); // RGBA, whatever the file's own kind
  const out = Buffer.alloc(rect.width * rect.height * 3);
  for (let y = 0; y < rect.height; y++) {
    const sy = rect.y + y;
    for (let x = 0; x < rect.width; x++) {
      const sx = rect.x + x;
      const o = (y * rect.width + x) * 3;
      if (sx < 0 || sy < 0 || sx >= image.width || sy >= image.height) continue;
      const s = (sy * image.width + sx) * 4;
      out[o] = image.data[s];
      out[o + 1] = image.data[s + 1];
      out[o + 2] = image.data[s + 2];
    }
  }
  return out;
}

const digest = (bytes) => createHash('sha1').update(bytes).digest('hex');

class ContextLost extends Error {}

async function main() {
  const options = parseArguments(process.argv.slice(2));
  const font = options.font ? readFileSync(options.font) : null;
  const out = path.resolve(options.out);
  const profile = path.resolve(options.profile ?? path.join(out, 'profile'));
  mkdirSync(out, { recursive: true });
  rmSync(profile, { recursive: true, force: true });
  mkdirSync(profile, { recursive: true });

  const require = createRequire(path.join(modules, 'index.js'));
  let puppeteer;
  try {
    puppeteer = (await import(pathToFileURL(require.resolve('puppeteer-core')))).default;
    ({ PNG } = require('pngjs'));
  } catch (error) {
    throw new Error(`the npm packages are not all under ${modules} (tests/web/install.sh ` +
      `installs them): ${error.message}`);
  }

  let server = null;
  let url = options.url;
  if (options.package) {
    server = await serve(options.package);
    url = address(server) + 'index.html';
  }

  const browser = await puppeteer.launch({
    executablePath: options.chromium,
    headless: true,
    userDataDir: profile,
    args: [...chromiumFlags, ...options.chromiumFlags, `--window-size=${viewport.width},${viewport.height}`],
    defaultViewport: { ...viewport, deviceScaleFactor: 1 },
    protocolTimeout: timeoutMs + 30000,
  });
  try {
    return await observe(browser, url, font, options, out);
  } finally {
    await browser.close().catch(() => {});
    if (server) {
      server.closeAllConnections();
      server.close();
    }
  }
}

// What the page said while it ran, in console.txt, each line as it comes: its
// console messages (SDL's own among them), errors in the page, requests that
// failed and responses that refused (a font fetched in vain shows there), each
// with the time since the driver opened the page, in seconds. However the run
// ends, the timeline is written as far as it got and, when the run failed,
// a screenshot of the page then (page-at-failure.png).
async function observe(browser, url, font, options, out) {
  const page = (await browser.pages())[0] ?? (await browser.newPage());
  const consoleFile = path.join(out, 'console.txt');
  writeFileSync(consoleFile, '');
  const opened = Date.now();
  const note = (what) => appendFileSync(consoleFile, `${((Date.now() - opened) / 1000).toFixed(3)} ${what}\n`);
  const pageErrors = [];
  page.on('console', (message) => note(`console.${message.type()} ${message.text()}`));
  page.on('pageerror', (error) => {
    pageErrors.push(error.message);
    note(`pageerror ${error.message}`);
  });
  page.on('requestfailed', (request) =>
    note(`requestfailed ${request.url()} ${request.failure()?.errorText ?? ''}`));
  page.on('response', (response) => {
    if (response.status() >= 400) note(`response ${response.status()} ${response.url()}`);
  });
  const trace = { loadedAt: null, frames: [], context: null, run: null };
  try {
    return await watchPage(page, url, font, options, out, pageErrors, trace);
  } catch (error) {
    await page.screenshot({ path: path.join(out, 'page-at-failure.png') }).catch(() => {});
    throw error;
  } finally {
    if (trace.loadedAt !== null) writeTimeline(trace, out);
  }
}

// The run's timeline, for a look afterwards: ms since the page's load, and
// what happened then (each frame's picture of the canvas by its hash).
function writeTimeline({ loadedAt, frames, context, run }, out) {
  const since = (at) => (at - loadedAt).toFixed(1);
  const timeline = frames.map((f) => `${since(f.at)} frame ${f.hash ?? '(not read)'}`);
  if (context) timeline.push(`${since(context.at)} context ${context.type} ${context.ok ? 'ok' : 'refused'}`);
  if (run) {
    timeline.push(`${since(run.exitAt)} exit ${run.status}`);
    for (const input of run.inputs) timeline.push(`${since(input.at)} input ${input.kind}`);
  }
  timeline.sort((a, b) => parseFloat(a) - parseFloat(b));
  writeFileSync(path.join(out, 'timeline.txt'), timeline.map((line) => `${line}\n`).join(''));
}

async function watchPage(page, url, font, options, out, pageErrors, trace) {

  let wake = () => {};
  const events = { context: false, exit: false };
  await page.exposeFunction('__webDriverReport', (what) => {
    events[what] = true;
    wake();
  });
  await page.evaluateOnNewDocument(observer, options.fixture, `/${options.fontPath}`);

  // The page's font: whatever .ttf it fetches.
  let fontRequests = 0;
  const fontAsked = font || options.noFont || options.fixture;
  if (fontAsked) {
    await page.setRequestInterception(true);
    page.on('request', (request) => {
      const name = new URL(request.url()).pathname.toLowerCase();
      if (!name.endsWith('.ttf') && !name.endsWith('.otf')) return request.continue();
      fontRequests++;
      if (font) return request.respond({ status: 200, contentType: 'font/ttf', body: font });
      return request.respond({ status: 404, contentType: 'text/plain', body: 'no font\n' });
    });
  }

  // Every compositor frame, with its time; read once the program has ended,
  // so that the driver takes as little as it can from the machine meanwhile.
  const cdp = await page.createCDPSession();
  const frames = trace.frames; // { at (ms since the epoch), png }
  cdp.on('Page.screencastFrame', (frame) => {
    cdp.send('Page.screencastFrameAck', { sessionId: frame.sessionId }).catch(() => {});
    frames.push({ at: frame.metadata.timestamp * 1000, png: Buffer.from(frame.data, 'base64') });
    wake();
  });
  await cdp.send('Page.startScreencast', { format: 'png', everyNthFrame: 1,
    maxWidth: viewport.width, maxHeight: viewport.height });

  const deadline = Date.now() + timeoutMs;
  const waitFor = async (done) => {
    while (!done()) {
      if (Date.now() > deadline) return false;
      await new Promise((resolve) => {
        wake = resolve;
        setTimeout(resolve, 50);
      });
    }
    return true;
  };

  await page.goto(url, { waitUntil: 'domcontentloaded', timeout: timeoutMs });
  const loadedAt = await page.evaluate(timeOrigin);
  trace.loadedAt = loadedAt;

  // The canvas as the program's window made it.
  await waitFor(() => events.context || events.exit);
  const seen = await page.evaluate(windowSeen);
  const context = seen.contexts.find((c) => c.ok) ?? seen.contexts[0] ?? null;
  trace.context = context;
  let rect = null;
  if (context) {
    rect = { x: context.rect.x, y: context.rect.y, width: context.width, height: context.height };
    if (![rect.x, rect.y].every(Number.isInteger) || context.rect.width !== context.width ||
      context.rect.height !== context.height) {
      throw new Error(`the canvas is not drawn 1:1 on whole pixels: ${JSON.stringify(context.rect)} ` +
        `for ${context.width} x ${context.height}`);
    }
  }

  // What --user-during-hold sends, over and over until the program has ended: a click
  // in the middle of the canvas, then keys, each once the browser has taken
  // the one before, and again a tenth of a second after the last. The page
  // notes when it got each.
  const inputs = [{ click: true }, ...['Escape', 'q', 'Enter', ' '].map((key) => ({ key }))];
  const taken = { click: 0, key: 0 };
  const actAsUser = async () => {
    while (!events.exit && Date.now() < deadline) {
      for (const input of inputs) {
        if (events.exit) break;
        await (input.click
          ? page.mouse.click(rect.x + rect.width / 2, rect.y + rect.height / 2)
          : page.keyboard.press(input.key));
        taken[input.click ? 'click' : 'key']++;
      }
      await new Promise((resolve) => { setTimeout(resolve, 100); });
    }
  };
  const sending = options.userDuringHold && rect ? actAsUser().catch(() => {}) : Promise.resolve();

  if (!(await waitFor(() => events.exit))) {
    throw new Error(`the program did not end within ${timeoutMs} ms`);
  }
  await sending;
  const run = await page.evaluate(runSeen);
  trace.run = run;
  if (run.error !== null) throw new Error(`the page could not run the program: ${run.error}`);
  // The browser takes a canvas's context away when its GPU process
  // fails or restarts, which a busy machine can bring about; the canvas is
  // blank from then on, whatever the program does.
  if (run.lostAt !== null && run.lostAt < run.exitAt) {
    throw new ContextLost(`the browser lost the page's canvas context ${Math.round(run.lostAt - loadedAt)} ms ` +
      'after the load, before the program ended');
  }
  if (pageErrors.length) throw new Error(`errors in the page: ${pageErrors.join('; ')}`);
  if (fontAsked && fontRequests !== 1) {
    throw new Error(`the page fetched ${fontRequests} fonts, not one`);
  }
  const fontWanted = font ? `file ${font.length}` : options.fixture ?? (options.noFont ? 'none' : null);
  if (fontWanted && run.fontAtMain !== fontWanted) {
    throw new Error(`the font's path held ${run.fontAtMain} when the program started, not ${fontWanted}`);
  }

  // Every frame drawn until the program's end has come once a later one has.
  if (rect && !(await waitFor(() => frames.some((f) => f.at > run.exitAt)))) {
    throw new Error('no frame was seen after the program ended');
  }
  await cdp.send('Page.stopScreencast').catch(() => {});

  const since = (at) => (at - loadedAt).toFixed(1);
  const lines = [];
  lines.push(`context ${context && context.ok ? context.type : 'none'}`);
  lines.push(`title ${context ? context.title : seen.title}`);
  lines.push(`canvas ${context ? `${context.width} ${context.height}` : '0 0'}`);
  if (context) lines.push(`context_ms ${Math.round(context.asked - loadedAt)} ${Math.round(context.at - loadedAt)}`);
  lines.push(`main_ms ${run.mainAt === null ? -1 : Math.round(run.mainAt - loadedAt)}`);
  lines.push(`exit_ms ${since(run.exitAt)}`);
  if (rect) {
    // Each frame's picture of the canvas, and each picture once, as files.
    const pictures = new Set();
    let before = null;
    let firstFrame = null;
    for (const frame of frames) {
      const rgb = crop(frame.png, rect);
      frame.hash = digest(rgb);
      if (!pictures.has(frame.hash)) {
        if (pictures.size >= 64) throw new Error('the canvas showed over 64 pictures');
        pictures.add(frame.hash);
        const file = path.join(out, `picture-${frame.hash}.rgb`);
        writeFileSync(file, rgb);
        writeFileSync(path.join(out, `page-${frame.hash}.png`), frame.png);
        lines.push(`picture ${frame.hash} ${file}`);
      }
      if (frame.at < context.at) {
        before = frame.hash;
      } else if (firstFrame === null && frame.at < run.exitAt && frame.hash !== before) {
        firstFrame = frame.at;
        writeFileSync(path.join(out, 'screenshot.png'), frame.png);
      }
      frame.png = null;
      lines.push(`look ${since(frame.at)} ${frame.hash}`);
    }
    lines.push(`first_frame_ms ${firstFrame === null ? -1 : Math.round(firstFrame - loadedAt)}`);
  } else {
    lines.push('first_frame_ms -1');
  }
  for (const input of run.inputs) lines.push(`input_ms ${since(input.at)} ${input.kind}`);
  lines.push(`inputs_taken ${taken.click} ${taken.key}`);
  lines.push(`status ${run.status}`);
  lines.push(`stdout ${run.stdout.length ? Buffer.from(run.stdout).toString('hex') : '-'}`);
  for (const [url, encoded, decoded, end] of await page.evaluate(resourceLoads)) {
    lines.push(`loaded ${new URL(url).pathname} ${encoded} ${decoded} ${Math.round(end)}`);
  }
  process.stdout.write(lines.join('\n') + '\n');
}

main().then(() => process.exit(0), (error) => {
  process.stderr.write(`web-driver: ${error.message}\n`);
  process.exit(error instanceof ContextLost ? 3 : 2);
});
