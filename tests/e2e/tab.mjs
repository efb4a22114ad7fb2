// The seam between the test cases and a browser engine. The cases speak to
// a Tab; each engine gives it a handful of primitives (run a script, click,
// type, choose files, screenshot, download, navigate), and everything else
// is built once here on top of scripts in the page.
import { finderSource, hookSource } from './page_hooks.mjs';

// The phone the cases start on; a case may choose another for a while.
export const viewport = { width: 390, height: 844 };

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A descriptor of elements: { css, text, within } (see findAll in page_hooks).
export const el = (css, text, within) => ({ css, text, within });

export class Tab {
  constructor(engine) {
    this.engine = engine;
    this.errors = [];
    this.csp = [];
    // Where a wait that timed out leaves a screenshot of what was shown.
    this.failureShots = null;
    this.failures = 0;
    this.viewport = { ...viewport };
  }

  // --- primitives of an engine -------------------------------------------
  // evaluate(body, args)  runs `body` as the body of an async function
  // elementOf(target)     an engine handle on the first element that matches
  // clickElement(handle), typeInto(handle, text), chooseFiles(handle, paths)
  // typeKeysInto(handle, text)  empties the field, then presses one key per character
  // pressKey(key)               presses `key` ("Enter") where the focus is
  // pasteInto(handle, text)     empties the field, then pastes `text` through the clipboard
  // saveScreenshot(path), download(target, dir) -> { name, path }
  // navigate(url), close()
  // applyViewport()             makes the page's viewport this.viewport

  async setViewport(size) {
    this.viewport = { ...size };
    await this.applyViewport();
  }

  // Runs `fn` in the page with the hooks installed and the finder at hand.
  run(fn, ...args) {
    return this.evaluate(`${hookSource}\n${finderSource}\nreturn (${fn.toString()})(...arguments);`, args);
  }

  async goto(url) {
    await this.harvest();
    await this.navigate(url);
    await this.run(() => true);
  }

  // Moves the page's recorded errors and CSP violations over here, before
  // a navigation drops them.
  async harvest() {
    const found = await this.run(() => {
      const taken = { errors: window.__e2e.errors.splice(0), csp: window.__e2e.csp.splice(0) };
      return taken;
    }).catch(() => ({ errors: [], csp: [] }));
    this.errors.push(...found.errors);
    this.csp.push(...found.csp);
  }

  // Polls `fn` in the page until it returns something true; that is returned.
  async until(fn, args = [], { timeout = 30_000, what = fn.toString() } = {}) {
    const deadline = Date.now() + timeout;
    for (;;) {
      const value = await this.run(fn, ...args).catch((error) => {
        // A navigation in progress answers no script; try again.
        if (/no such frame|navigat|context was destroyed/i.test(String(error))) return null;
        throw error;
      });
      if (value) return value;
      if (Date.now() > deadline) {
        const shot = await this.shootFailure();
        throw new Error(`timed out after ${timeout} ms waiting for ${what}${shot}`);
      }
      await sleep(50);
    }
  }

  async shootFailure() {
    if (!this.failureShots) return '';
    this.failures += 1;
    const path = `${this.failureShots}/timed-out-${this.failures}.png`;
    return this.saveScreenshot(path).then(() => ` (shown: ${path})`, () => '');
  }

  waitFor(target, timeout = 30_000) {
    return this.until((t) => findAll(t).length > 0, [target], { timeout, what: JSON.stringify(target) });
  }

  async click(target, timeout) {
    // A render between finding and clicking may replace the element: find
    // it again, as a finger would simply tap the new one.
    for (let tries = 1; ; tries += 1) {
      await this.waitFor(target, timeout);
      try {
        await this.clickElement(await this.elementOf(target));
        return;
      } catch (error) {
        if (/stale element|detached/i.test(error.message) && tries < 3) continue;
        const shot = await this.shootFailure();
        throw new Error(`click on ${JSON.stringify(target)} failed: ${error.message}${shot}`);
      }
    }
  }

  async fill(target, text) {
    await this.waitFor(target);
    await this.typeInto(await this.elementOf(target), text);
  }

  async typeKeys(target, text) {
    await this.waitFor(target);
    await this.typeKeysInto(await this.elementOf(target), text);
  }

  // Gives `target` the keyboard focus, as Tab would, then presses `key`
  // ("Enter") there.
  async press(target, key) {
    await this.waitFor(target);
    await this.run((t) => findAll(t)[0].focus(), target);
    await this.pressKey(key);
  }

  async paste(target, text) {
    await this.waitFor(target);
    await this.pasteInto(await this.elementOf(target), text);
  }

  async setFiles(target, paths) {
    await this.waitFor(target);
    await this.chooseFiles(await this.elementOf(target), paths);
  }

  count(target) {
    return this.run((t) => findAll(t).length, target);
  }

  visible(target) {
    return this.run((t) => findAll(t).some((e) => e.getClientRects().length > 0), target);
  }

  texts(target) {
    return this.run((t) => findAll(t).map((e) => e.innerText), target);
  }

  async text(target) {
    await this.waitFor(target);
    return this.run((t) => findAll(t)[0].innerText, target);
  }

  async attribute(target, name) {
    await this.waitFor(target);
    return this.run((t, n) => findAll(t)[0].getAttribute(n), target, name);
  }

  async value(target) {
    await this.waitFor(target);
    return this.run((t) => findAll(t)[0].value, target);
  }

  async scrollTo(target) {
    await this.waitFor(target);
    await this.run((t) => findAll(t)[0].scrollIntoView({ block: 'nearest' }), target);
  }

  // The page's own fetch, with its session cookie.
  fetch(url, init = {}) {
    return this.run(async (u, i) => {
      const response = await fetch(u, { credentials: 'same-origin', ...i });
      return { status: response.status, body: await response.text() };
    }, url, init);
  }

  // --- the page's traffic, as the hooks recorded it -----------------------

  requests() {
    return this.run(() => window.__e2e.log);
  }

  // The first logged request after `since` (a sequence number) that matches
  // `pattern` ({ method, path, pathEnd, bodyName }) and, with `done`, has its
  // reply; `path` is matched on the URL without origin.
  waitForRequest(pattern, { since = 0, done = false, timeout = 60_000 } = {}) {
    return this.until(
      (p, s, d) => {
        const entry = window.__e2e.log.find((e) => {
          const path = e.url.slice(location.origin.length);
          if (e.seq <= s || (d && !e.done) || (p.method && e.method !== p.method)) return false;
          if (p.path !== undefined && !path.startsWith(p.path)) return false;
          if (p.pathEnd !== undefined && !path.split('?')[0].endsWith(p.pathEnd)) return false;
          if (p.bodyName !== undefined) {
            try {
              return JSON.parse(e.body).name === p.bodyName;
            } catch {
              return false;
            }
          }
          return true;
        });
        return entry ?? null;
      },
      [pattern, since, done],
      { timeout, what: `a request ${JSON.stringify(pattern)}` },
    );
  }

  lastSeq() {
    return this.run(() => window.__e2e.log.reduce((n, e) => Math.max(n, e.seq), 0));
  }

  setRules(rules) {
    return this.run((r) => Object.assign(window.__e2e.rules, r), rules);
  }

  // Lets the held-back chunk requests go, and holds no more.
  releaseChunks() {
    return this.run(() => {
      window.__e2e.rules.holdPatches = false;
      for (const held of window.__e2e.held.slice()) held.go();
    });
  }
}
