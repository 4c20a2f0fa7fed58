// Runs the web package once in Debian's headless chromium and reports what a
// person at the screen would have seen, as lines a test can read:
//
//   node tests/web/driver.mjs --package DIR
//       (--font FILE | --no-font | --font-directory | --font-link)
//       --out DIR --chromium PATH [--disturb] [--timeout-ms N] [--modules DIR]
//       [--chromium-flag=FLAG]...
//   node tests/web/driver.mjs --url URL [--font FILE | ...] --out DIR ...
//
// It serves DIR on 127.0.0.1 (a free port), or opens URL, in a fresh profile
// under --out, with the chromium at PATH. Its npm packages are looked up in
// --modules, build/web-driver/node_modules unless given. The page's request
// for its font (the one .ttf it fetches) is answered with FILE, or with 404
// Not Found for the others; the package's files are left as they are.
// Without any of them the page gets its own. --font-directory and --font-link
// put, before the program starts, a directory or a link to a file that is not
// there at the font's path in the page's file system, where the program opens
// it.
// --disturb clicks the canvas and presses Escape, q, Return and space during
// the hold. --timeout-ms bounds the time from the page's opening to the
// program's end, 90 s unless given (on two loaded cores it has taken over
// 30 s). --chromium-flag adds a flag to chromium's own. Standard output, one "key value" line each:
//
//   context KIND       the kind of context the canvas got ("2d", "webgl",
//                      "webgl2"), or "none"
//   title TEXT         document.title once the program's window exists
//   canvas W H         the canvas's size in pixels then
//   context_ms A B     page load to the program's asking the canvas for its
//                      context (A), and to the browser's giving it (B)
//   main_ms N          page load to main's start (-1 if it never started)
//   first_frame_ms N   page load (navigation start) to the first compositor
//                      frame that showed the held frame; -1 if none did
//   held_ms N          the first such frame to the last one still showing it,
//                      counted only when a later frame showed something else
//                      (the page hides the canvas when the program ends); so
//                      it can only fall short of the real hold; 0 if none
//   held_upper_ms N    and an upper bound: from the last frame before it
//                      that did not show it to the first after it
//   changed N          frames in that span that showed something else
//   frames N           compositor frames seen in all
//   font_path KIND     what stood at the font's path when the program started:
//                      "file SIZE", "directory", "dangling-link", "link",
//                      "none", or "unseen" when the page never started it
//   inputs N           clicks on the program's canvas and key presses the
//                      page received before the program ended
//   inputs_sent N      clicks and key presses --disturb set out to send (0
//                      without it, or when it never came to send them)
//   status N           the program's exit status as the page saw it
//   stdout HEX         the bytes the program wrote on standard output, in hex
//                      ("-" for none)
//   frame PATH         the held frame as raw RGB bytes, W * H * 3, as the
//                      screencast's frames showed it (at device scale 1);
//                      "none" if no frame was held
//   loaded PATH E D T  a line for each file the page loaded (the page itself
//                      first): its path on the server, and its size as
//                      transferred (E, compressed where the server sent it so)
//                      and as used (D), in bytes, 0 0 for one the driver
//                      answered itself (the font, with a font option); and
//                      when it had arrived, in ms since the page's load (T)
//
// It also writes, in the --out DIR, screenshot.png (the whole page in that
// screenshot), timeline.txt (the frames' times and pictures, by hash, and
// the times of the window and of the exit) and console.txt (what the page
// said: its console, its errors and its failed requests), the last two
// however the run ended, and page-at-failure.png when it failed.
//
// Exit status 0 when the run was observed to its end; otherwise a message on
// standard error and status 2 (1 for a wrong command line; 2 too when what
// stood at the font's path was not what a font option asked for), 3 when the
// browser lost the page's canvas context during the run, which no program
// brings about, or 4 when --disturb's clicks and keys were not all sent
// before the program ended (the browser took them too slowly).
//
// The frames come from DevTools' screencast, which sends each compositor
// frame with the time it was drawn. So that there are frames all along, a
// dot outside the canvas changes at every animation frame; a page whose
// thread is held by the program gets no such frames, and shows nothing new.
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { parseArgs } from 'node:util';
import { address, serve } from '../../platforms/web/serve.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');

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
    'usage: node tests/web/driver.mjs (--package DIR | --url URL) ' +
    '[--font FILE | --no-font | --font-directory | --font-link] ' +
    '--out DIR --chromium PATH [--disturb] [--timeout-ms N] [--modules DIR] ' +
    '[--chromium-flag=FLAG]...\n');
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
        font: { type: 'string' },
        'no-font': { type: 'boolean', default: false },
        'font-directory': { type: 'boolean', default: false },
        'font-link': { type: 'boolean', default: false },
        out: { type: 'string' },
        disturb: { type: 'boolean', default: false },
        'timeout-ms': { type: 'string', default: '90000' },
        chromium: { type: 'string' },
        'chromium-flag': { type: 'string', multiple: true, default: [] },
        modules: { type: 'string', default: path.join(root, 'build/web-driver/node_modules') },
      },
    }));
  } catch (error) {
    usage(error.message);
  }
  const options = { package: values.package, url: values.url, font: values.font,
    noFont: values['no-font'], out: values.out, disturb: values.disturb,
    timeoutMs: Number(values['timeout-ms']), chromium: values.chromium, modules: values.modules,
    chromiumFlags: values['chromium-flag'],
    fixture: values['font-directory'] ? 'directory' : values['font-link'] ? 'dangling-link' : null };
  if (!options.package === !options.url) usage('give one of --package and --url');
  const fontOptions = ['font', 'no-font', 'font-directory', 'font-link'].filter((o) => values[o]);
  if (fontOptions.length > 1) usage(`give one of --${fontOptions.join(', --')}, not more`);
  if (!options.out) usage('--out is needed');
  if (!options.chromium) usage('--chromium is needed');
  if (!(options.timeoutMs > 0)) usage('--timeout-ms needs a positive number');
  return options;
}

let PNG; // pngjs's, loaded from --modules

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

// Put into the page before its own scripts: records the canvas contexts asked
// for, when the program's exit status is set, and what stood at the font's
// path when the program started; puts the --font-directory or --font-link
// fixture there; keeps frames coming.
function observer(fixture) {
  const origin = performance.timeOrigin;
  const now = () => origin + performance.now();
  const seen = { contexts: [], exitAt: null, lostAt: null, fontAtMain: 'unseen', mainAt: null };
  Object.defineProperty(window, '__webDriver', { value: seen });
  const getContext = HTMLCanvasElement.prototype.getContext;
  HTMLCanvasElement.prototype.getContext = function (type, ...rest) {
    const asked = now();
    const context = getContext.call(this, type, ...rest);
    if (!seen.contexts.some((c) => c.canvas === this && c.ok)) {
      for (const lost of ['webglcontextlost', 'contextlost']) {
        this.addEventListener(lost, () => { seen.lostAt ??= now(); });
      }
      const rect = this.getBoundingClientRect();
      seen.contexts.push({ canvas: this, type: String(type), ok: context !== null, asked, at: now(),
        title: document.title, width: this.width, height: this.height,
        rect: { x: rect.x, y: rect.y, width: rect.width, height: rect.height } });
      window.__webDriverReport('context');
    }
    return context;
  };
  // The page keeps the exit status in window.simpleGraphics.status, and why
  // it could not run the program, if so, in .error.
  let run;
  Object.defineProperty(window, 'simpleGraphics', {
    configurable: true,
    get: () => run,
    set: (value) => {
      run = value;
      for (const key of ['status', 'error']) {
        let current = value[key];
        Object.defineProperty(value, key, {
          enumerable: true,
          get: () => current,
          set: (v) => {
            current = v;
            if (v !== null && seen.exitAt === null) {
              seen.exitAt = now();
              window.__webDriverReport('exit');
            }
          },
        });
      }
    },
  });
  // The page's window.Module: the emscripten runtime's settings, which run
  // its preRun functions in order once the runtime is loaded, and call
  // onRuntimeInitialized just before main.
  const fontDir = '/C:/Windows/Fonts'; // the program's working directory is "/"
  const fontPath = `${fontDir}/verdana.ttf`;
  const look = (FS) => {
    let mode;
    try {
      mode = FS.lstat(fontPath).mode;
    } catch {
      return 'none';
    }
    if (FS.isDir(mode)) return 'directory';
    if (FS.isFile(mode)) return `file ${FS.stat(fontPath).size}`;
    if (!FS.isLink(mode)) return 'other';
    try {
      FS.stat(fontPath);
      return 'link';
    } catch {
      return 'dangling-link';
    }
  };
  let settings;
  Object.defineProperty(window, 'Module', {
    configurable: true,
    get: () => settings,
    set: (value) => {
      // The runtime's own `var Module = ... Module ...` sets it again.
      if (value === settings) return;
      settings = value;
      if (fixture) {
        value.preRun = [].concat(value.preRun ?? []);
        value.preRun.push(() => {
          value.FS.mkdirTree(fontDir);
          if (fixture === 'directory') value.FS.mkdir(fontPath);
          else value.FS.symlink(`${fontDir}/gone.ttf`, fontPath);
        });
      }
      // One wrapper, kept: the runtime copies its settings back onto Module.
      let initialized = value.onRuntimeInitialized;
      const wrapper = function (...args) {
        seen.fontAtMain = look(value.FS);
        seen.mainAt = now();
        return initialized?.apply(this, args);
      };
      Object.defineProperty(value, 'onRuntimeInitialized', {
        configurable: true,
        enumerable: true,
        get: () => wrapper,
        set: (f) => {
          if (f !== wrapper) initialized = f;
        },
      });
    },
  });
  // Clicks on the program's canvas and keys the page receives while the
  // program runs (--disturb sends some).
  seen.inputs = 0;
  const received = (event) => {
    if (!event.isTrusted || seen.exitAt !== null) return;
    if (event.type === 'mousedown' && !seen.contexts.some((c) => c.canvas === event.target)) return;
    seen.inputs++;
  };
  for (const type of ['mousedown', 'keydown']) window.addEventListener(type, received, true);
  const dot = () => {
    const d = document.createElement('div');
    d.style.cssText = 'position:fixed;left:0;top:0;width:2px;height:2px;z-index:2147483647;' +
      'pointer-events:none';
    document.documentElement.appendChild(d);
    let on = false;
    const tick = () => {
      on = !on;
      d.style.background = on ? '#000' : '#fff';
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  };
  if (document.documentElement) dot();
  else document.addEventListener('readystatechange', dot, { once: true });
}

class ContextLost extends Error {}
class TooLate extends Error {}

async function main() {
  const options = parseArguments(process.argv.slice(2));
  const font = options.font ? readFileSync(options.font) : null;
  const out = path.resolve(options.out);
  const profile = path.join(out, 'profile');
  rmSync(profile, { recursive: true, force: true });
  mkdirSync(profile, { recursive: true });

  const require = createRequire(path.join(path.resolve(options.modules), 'index.js'));
  let puppeteer;
  try {
    puppeteer = (await import(pathToFileURL(require.resolve('puppeteer-core')))).default;
    ({ PNG } = require('pngjs'));
  } catch (error) {
    throw new Error(`the npm packages are not all under ${options.modules} (tests/web/install.sh ` +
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
    protocolTimeout: options.timeoutMs + 30000,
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

// What the page said while it ran, in console.txt: its console messages
// (SDL's own among them), errors in the page, requests that failed and
// responses that refused (a font fetched in vain shows there), each with the
// time since the driver opened the page, in seconds. Written however the run
// ends, with the timeline as far as it got and, when the run failed, a
// screenshot of the page then (page-at-failure.png).
async function observe(browser, url, font, options, out) {
  const page = (await browser.pages())[0] ?? (await browser.newPage());
  const said = [];
  const opened = Date.now();
  const note = (what) => said.push(`${((Date.now() - opened) / 1000).toFixed(3)} ${what}`);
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
  const trace = { loadedAt: null, sequence: [], context: null, run: null };
  try {
    return await watchPage(page, url, font, options, out, pageErrors, trace);
  } catch (error) {
    await page.screenshot({ path: path.join(out, 'page-at-failure.png') }).catch(() => {});
    throw error;
  } finally {
    writeFileSync(path.join(out, 'console.txt'), said.map((line) => `${line}\n`).join(''));
    if (trace.loadedAt !== null) writeTimeline(trace, out);
  }
}

// The run's timeline, for a look afterwards: ms since the page's load, and
// what happened then (each frame's picture of the canvas by its hash).
function writeTimeline({ loadedAt, sequence, context, run }, out) {
  const since = (at) => (at - loadedAt).toFixed(1);
  const timeline = sequence.map((f) => `${since(f.at)} frame ${f.hash}`);
  if (context) timeline.push(`${since(context.at)} context ${context.type} ${context.ok ? 'ok' : 'refused'}`);
  if (run) timeline.push(`${since(run.exitAt)} exit ${run.status}`);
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
  await page.evaluateOnNewDocument(observer, options.fixture);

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

  // Every compositor frame, with its time.
  const cdp = await page.createCDPSession();
  const frames = []; // { at (ms since the epoch), png }
  cdp.on('Page.screencastFrame', (frame) => {
    cdp.send('Page.screencastFrameAck', { sessionId: frame.sessionId }).catch(() => {});
    frames.push({ at: frame.metadata.timestamp * 1000, png: Buffer.from(frame.data, 'base64') });
    wake();
  });
  await cdp.send('Page.startScreencast', { format: 'png', everyNthFrame: 1,
    maxWidth: viewport.width, maxHeight: viewport.height });

  const deadline = Date.now() + options.timeoutMs;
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

  await page.goto(url, { waitUntil: 'domcontentloaded', timeout: options.timeoutMs });
  const loadedAt = await page.evaluate(() => performance.timeOrigin);
  trace.loadedAt = loadedAt;

  // The canvas as the program's window made it.
  await waitFor(() => events.context || events.exit);
  let seen = await page.evaluate(() => ({
    contexts: window.__webDriver.contexts.map(({ canvas, ...c }) => c),
    title: document.title,
  }));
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

  // Each distinct picture of the canvas is also taken with DevTools'
  // screenshot, once, when first seen after the window exists.
  const images = new Map(); // hash -> { first, last }
  const sequence = []; // { at, hash }
  trace.sequence = sequence;
  const shots = new Map(); // hash -> RGB bytes of the screenshot
  let decoded = 0;
  let disturbed = false;
  let baseline = null;
  const takeShot = async (hash) => {
    if (shots.has(hash) || shots.size >= 8) return;
    shots.set(hash, null);
    const shot = await cdp.send('Page.captureScreenshot', { format: 'png', fromSurface: true,
      captureBeyondViewport: false });
    const png = Buffer.from(shot.data, 'base64');
    shots.set(hash, { rgb: crop(png, rect), png });
  };
  // What --disturb sends: a click in the middle of the canvas, then keys.
  const inputs = [{ click: true }, ...['Escape', 'q', 'Enter', ' '].map((key) => ({ key }))];
  let inputsSent = 0;
  let disturbedUntil = null;
  const disturb = async () => {
    inputsSent = inputs.length;
    // All at once: one after the other, each waiting for the page to take the
    // one before, they last a second and more on a busy machine.
    await Promise.all(inputs.map((input) => (input.click
      ? page.mouse.click(rect.x + rect.width / 2, rect.y + rect.height / 2)
      : page.keyboard.press(input.key))));
    disturbedUntil = Date.now();
  };
  const pending = [];
  const consume = () => {
    for (; decoded < frames.length; decoded++) {
      const frame = frames[decoded];
      const rgb = crop(frame.png, rect);
      frame.hash = digest(rgb);
      frame.png = null;
      sequence.push(frame);
      const image = images.get(frame.hash);
      if (image) {
        image.last = frame.at;
      } else {
        images.set(frame.hash, { first: frame.at, last: frame.at, rgb });
      }
      if (frame.at < context.at) {
        baseline = frame.hash;
      } else if (frame.hash !== baseline && !events.exit && !shots.has(frame.hash)) {
        pending.push(takeShot(frame.hash));
        if (options.disturb && !disturbed) {
          disturbed = true;
          pending.push(disturb());
        }
      }
    }
  };

  if (rect) {
    while (!events.exit && (await waitFor(() => events.exit || decoded < frames.length))) consume();
  }
  if (!(await waitFor(() => events.exit))) {
    throw new Error(`the program did not end within ${options.timeoutMs} ms`);
  }
  const run = await page.evaluate(() => ({ ...window.simpleGraphics, exitAt: window.__webDriver.exitAt,
    inputs: window.__webDriver.inputs, lostAt: window.__webDriver.lostAt,
    fontAtMain: window.__webDriver.fontAtMain, mainAt: window.__webDriver.mainAt }));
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

  let held = null;
  if (rect) {
    // The page once the program has ended (it hides the canvas then): the
    // picture of the canvas's place a tenth of a second after the exit. Like
    // the picture before the window, it is none of the program's: on a busy
    // machine no frame may come before the window, and in a run that presents
    // nothing the page's own picture would otherwise pass for a held frame.
    if (!(await waitFor(() => {
      consume();
      return sequence.some((f) => f.at > run.exitAt + 100);
    }))) {
      throw new Error('no frame was seen after the program ended');
    }
    const afterExit = sequence[sequence.length - 1].hash;
    // The picture the program held: of those first shown after the window
    // existed and before the program ended, the one on screen longest.
    for (const [hash, image] of images) {
      if (hash === baseline || hash === afterExit || image.first < context.at ||
        image.first >= run.exitAt) continue;
      if (!held || image.last - image.first > held.last - held.first) held = { hash, ...image };
    }
    // Its end: a later frame that shows something else.
    const ended = () => sequence.some((f) => held && f.at > held.last);
    if (held && !(await waitFor(() => {
      consume();
      held.last = images.get(held.hash).last;
      return ended();
    }))) {
      throw new Error('no frame was seen after the held one');
    }
    await Promise.all(pending);
  }
  // On a busy machine the page may take the clicks and keys only after the
  // program's end, and then the run does not show what it was to show.
  if (options.disturb && disturbedUntil !== null && disturbedUntil > run.exitAt) {
    throw new TooLate(`the clicks and keys were sent until ${Math.round(disturbedUntil - run.exitAt)} ms ` +
      'after the program ended');
  }
  await cdp.send('Page.stopScreencast').catch(() => {});

  const lines = [];
  lines.push(`context ${context && context.ok ? context.type : 'none'}`);
  lines.push(`title ${context ? context.title : seen.title}`);
  lines.push(`canvas ${context ? `${context.width} ${context.height}` : '0 0'}`);
  if (context) lines.push(`context_ms ${Math.round(context.asked - loadedAt)} ${Math.round(context.at - loadedAt)}`);
  lines.push(`main_ms ${run.mainAt === null ? -1 : Math.round(run.mainAt - loadedAt)}`);
  if (held) {
    const changed = sequence.filter((f) => f.at > held.first && f.at < held.last && f.hash !== held.hash);
    lines.push(`first_frame_ms ${Math.round(held.first - loadedAt)}`);
    lines.push(`held_ms ${Math.floor(held.last - held.first)}`);
    // The frames just around the held span did not show it: the frame was up
    // no longer than from the one before to the one after.
    const before = sequence.filter((f) => f.at < held.first).map((f) => f.at);
    const after = sequence.filter((f) => f.at > held.last).map((f) => f.at);
    const from = before.length ? Math.max(...before) : (context ? context.at : held.first);
    lines.push(`held_upper_ms ${Math.ceil(Math.min(...after) - from)}`);
    lines.push(`changed ${changed.length}`);
  } else {
    lines.push('first_frame_ms -1', 'held_ms 0', 'held_upper_ms 0', 'changed 0');
  }
  lines.push(`frames ${sequence.length}`);
  lines.push(`font_path ${run.fontAtMain}`);
  lines.push(`inputs ${run.inputs}`);
  lines.push(`inputs_sent ${inputsSent}`);
  lines.push(`status ${run.status}`);
  lines.push(`stdout ${run.stdout.length ? Buffer.from(run.stdout).toString('hex') : '-'}`);
  // What the page loaded, as the browser's resource timing has it.
  const loads = await page.evaluate(() => [...performance.getEntriesByType('navigation'),
    ...performance.getEntriesByType('resource')].map((e) => [e.name, e.encodedBodySize, e.decodedBodySize,
    e.responseEnd]));
  for (const [url, encoded, decoded, end] of loads) {
    lines.push(`loaded ${new URL(url).pathname} ${encoded} ${decoded} ${Math.round(end)}`);
  }
  // The held frame as the compositor drew it, from the screencast. The
  // screenshot, taken once that picture had been seen, is kept for a look when
  // it still showed it (on a busy machine it may come too late).
  if (held) {
    const file = path.join(out, 'frame.rgb');
    writeFileSync(file, images.get(held.hash).rgb);
    lines.push(`frame ${file}`);
    const shot = shots.get(held.hash);
    if (shot && digest(shot.rgb) === held.hash) writeFileSync(path.join(out, 'screenshot.png'), shot.png);
  } else {
    lines.push('frame none');
  }
  process.stdout.write(lines.join('\n') + '\n');
}

main().then(() => process.exit(0), (error) => {
  process.stderr.write(`web-driver: ${error.message}\n`);
  process.exit(error instanceof ContextLost ? 3 : error instanceof TooLate ? 4 : 2);
});
