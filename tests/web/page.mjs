// What tests/web/driver.mjs runs in the page, in the browser: puppeteer sends
// each of these functions there as its source text, so none of them may use
// anything of this module's or of Node's, only the page's own globals and
// their arguments.

// Put into the page before its own scripts: records the canvas contexts asked
// for, when the program's exit status is set, and what stood at the font's
// path (fontPath, in the page's file system) when the program started; puts
// the --font-directory or --font-link fixture there; keeps frames coming.
export function observer(fixture, fontPath) {
  const origin = performance.timeOrigin;
  const now = () => origin + performance.now();
  const seen = { contexts: [], exitAt: null, lostAt: null, fontAtMain: 'unseen', mainAt: null };
  Object.defineProperty(window, '__webDriver', { value: seen });
  const getContext = HTMLCanvasElement.prototype.getContext;
  const given = new WeakSet(); // the canvases that have got a context
  HTMLCanvasElement.prototype.getContext = function (type, ...rest) {
    const asked = now();
    const context = getContext.call(this, type, ...rest);
    if (!given.has(this)) {
      if (context !== null) given.add(this);
      for (const lost of ['webglcontextlost', 'contextlost']) {
        this.addEventListener(lost, () => { seen.lostAt ??= now(); });
      }
      const rect = this.getBoundingClientRect();
      seen.contexts.push({ type: String(type), ok: context !== null, asked, at: now(),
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
  const fontDir = fontPath.slice(0, fontPath.lastIndexOf('/'));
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
  // When the page got each click on the program's canvas (where it stands,
  // hidden or not) and each key (--user-during-hold sends some).
  seen.inputs = [];
  const onCanvas = (event) => seen.contexts.some(({ rect: r }) => event.clientX >= r.x &&
    event.clientX < r.x + r.width && event.clientY >= r.y && event.clientY < r.y + r.height);
  const received = (event) => {
    if (!event.isTrusted) return;
    if (event.type === 'mousedown' && !onCanvas(event)) return;
    seen.inputs.push({ at: now(), kind: event.type === 'mousedown' ? 'click' : 'key' });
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

// The page's clock's start: every time the driver reports is since then.
export function timeOrigin() {
  return performance.timeOrigin;
}

// The contexts the canvas was asked for, and the page's title.
export function windowSeen() {
  return { contexts: window.__webDriver.contexts, title: document.title };
}

// The run as the page and observer() saw it, once the program has ended.
export function runSeen() {
  return { ...window.simpleGraphics, exitAt: window.__webDriver.exitAt,
    inputs: window.__webDriver.inputs, lostAt: window.__webDriver.lostAt,
    fontAtMain: window.__webDriver.fontAtMain, mainAt: window.__webDriver.mainAt };
}

// Each file the page loaded (the page itself first), as the browser's
// resource timing has it: its address, its sizes as sent and as used, and
// when it had arrived.
export function resourceLoads() {
  return [...performance.getEntriesByType('navigation'), ...performance.getEntriesByType('resource')]
    .map((e) => [e.name, e.encodedBodySize, e.decodedBodySize, e.responseEnd]);
}
