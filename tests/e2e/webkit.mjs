// WebKitGTK's MiniBrowser, driven through WebKitWebDriver, inside the
// browser's namespace. Needs a display and a session bus (run it under
// tests/desktop/run_gui.sh).
import { mkdirSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Tab } from './tab.mjs';
import { WebDriverSession } from './webdriver.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// MiniBrowser's command line cannot set font sizes; this browser of the
// tests' own can. WebKitGTK has no forced-colours mode to ask for.
const testBrowser = join(dirname(fileURLToPath(import.meta.url)), 'webkit_browser.py');
const keys = { Enter: '\uE007', Tab: '\uE004', Shift: '\uE008' };

// The browser's own folders inside the run's folder: downloads land in a
// folder of their own, and a style sheet for GTK lets the window's toolbar
// shrink so that the web view can be as narrow as a phone.
function browserHome(workDir) {
  const root = join(workDir, 'webkit');
  const dirs = Object.fromEntries(['home', 'config', 'cache', 'data', 'downloads'].map((name) => [name, join(root, name)]));
  for (const dir of Object.values(dirs)) mkdirSync(dir, { recursive: true });
  dirs.runtime = join(root, 'runtime');
  mkdirSync(dirs.runtime, { recursive: true, mode: 0o700 });
  writeFileSync(join(dirs.config, 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${dirs.downloads}"\n`);
  mkdirSync(join(dirs.config, 'gtk-3.0'), { recursive: true });
  writeFileSync(join(dirs.config, 'gtk-3.0', 'gtk.css'), '* { min-width: 0; min-height: 0; padding: 0; margin: 0; font-size: 6px; }\n');
  return dirs;
}

const isPartial = (name) => name.endsWith('.wkdownload') || name.startsWith('.');

export class WebKitTab extends Tab {
  static async launch(namespace, workDir, { minimumFontSize, defaultFontSize, forcedColors } = {}) {
    if (forcedColors) throw new Error('WebKitGTK has no forced-colours mode');
    const dirs = browserHome(workDir);
    const env = {
      ...process.env,
      HOME: dirs.home,
      XDG_CONFIG_HOME: dirs.config,
      XDG_CACHE_HOME: dirs.cache,
      XDG_DATA_HOME: dirs.data,
      XDG_RUNTIME_DIR: dirs.runtime,
      NO_AT_BRIDGE: '1',
      // Its helper processes may still write a shader cache for a moment
      // after the browser quit, while the run's folder is being removed.
      MESA_SHADER_CACHE_DISABLE: 'true',
    };
    const browserArgs = [
      ...(minimumFontSize ? [`--minimum-font-size=${minimumFontSize}`] : []),
      ...(defaultFontSize ? [`--default-font-size=${defaultFontSize}`] : []),
    ];
    const browser = browserArgs.length > 0 ? { binary: testBrowser, browserArgs } : {};
    const session = await WebDriverSession.start(namespace, workDir, { env, ...browser });
    return new WebKitTab(session, dirs.downloads);
  }

  constructor(session, downloads) {
    super('webkit');
    this.session = session;
    this.downloads = downloads;
    this.fitted = false;
  }

  evaluate(body, args) {
    return this.session.run(body, args);
  }

  elementOf(target) {
    return this.run((t) => findAll(t)[0], target);
  }

  static idOf(reference) {
    return Object.values(reference)[0];
  }

  // The driver scrolls an element only just into view, where the page's
  // sticky bars may cover it, and under the page's scroll padding it does
  // not scroll at all and finds the element out of reach; a user would
  // scroll it further in first.
  async clickElement(reference) {
    const path = `/element/${WebKitTab.idOf(reference)}/click`;
    try {
      await this.session.command('POST', path, {});
    } catch (error) {
      if (error.error !== 'element click intercepted' && error.error !== 'element not interactable') throw error;
      await this.evaluate("arguments[0].scrollIntoView({ block: 'center' });", [reference]);
      await this.session.command('POST', path, {});
    }
  }

  async typeInto(reference, text) {
    const id = WebKitTab.idOf(reference);
    await this.session.command('POST', `/element/${id}/clear`, {});
    // Clearing fires no input event; the page's state must see the empty field.
    await this.evaluate("arguments[0].dispatchEvent(new Event('input', { bubbles: true }));", [reference]);
    if (text) await this.session.command('POST', `/element/${id}/value`, { text });
  }

  typeKeysInto(reference, text) {
    return this.typeInto(reference, text);
  }

  // Through the browser's clipboard, as a person copies the code from a
  // message: copied from a field of its own, pasted with the keyboard.
  // Keyboard actions go to the focused element without moving its caret or
  // selection, which sending keys to an element would do.
  async pasteInto(reference, text) {
    await this.evaluate(
      `const source = document.createElement('textarea');
       source.id = 'e2e-clipboard-source';
       source.value = arguments[0];
       document.body.append(source);
       source.focus();
       source.select();`,
      [text],
    );
    await this.pressWithControl('c');
    await this.evaluate("document.getElementById('e2e-clipboard-source')?.remove();", []);
    await this.typeInto(reference, '');
    await this.evaluate('arguments[0].focus();', [reference]);
    await this.pressWithControl('v');
  }

  async pressWithControl(key) {
    const control = '\uE009';
    const actions = [
      { type: 'keyDown', value: control },
      { type: 'keyDown', value: key },
      { type: 'keyUp', value: key },
      { type: 'keyUp', value: control },
    ];
    await this.session.command('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
    await this.session.command('DELETE', '/actions');
  }

  // A chord ("Shift+Tab") holds the keys before the last one down around it.
  async pressKey(key) {
    const values = key.split('+').map((name) => keys[name] ?? name);
    const actions = [...values.map((value) => ({ type: 'keyDown', value })), ...values.reverse().map((value) => ({ type: 'keyUp', value }))];
    await this.session.command('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
    await this.session.command('DELETE', '/actions');
  }

  chooseFiles(reference, paths) {
    return this.session.command('POST', `/element/${WebKitTab.idOf(reference)}/value`, { text: paths.join('\n') });
  }

  async saveScreenshot(path) {
    // Transitions run to their end and two frames drawn, so that a bar
    // shows the width of its figure.
    await this.evaluate(
      `document.getAnimations().forEach((a) => a.finish());
       await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));`,
      [],
    );
    const png = await this.session.command('GET', '/screenshot');
    writeFileSync(path, Buffer.from(png, 'base64'));
  }

  // WebDriver sees no download; the browser saves it into its download
  // folder under the name the reply gives, first under a partial name.
  async download(target) {
    await this.waitFor(target);
    const before = new Set(readdirSync(this.downloads));
    await this.clickElement(await this.elementOf(target));
    const deadline = Date.now() + 60_000;
    for (;;) {
      const names = readdirSync(this.downloads);
      const fresh = names.filter((name) => !before.has(name) && !isPartial(name));
      if (fresh.length > 0 && !names.some(isPartial)) {
        const path = join(this.downloads, fresh[0]);
        if (statSync(path).isFile()) {
          // MiniBrowser lists the download in a bar below the web view.
          await this.fitViewport();
          return { name: fresh[0], path };
        }
      }
      if (Date.now() > deadline) throw new Error(`no download arrived in ${this.downloads}: ${names.join(', ')}`);
      await sleep(50);
    }
  }

  async navigate(url) {
    await this.session.command('POST', '/url', { url });
    if (!this.fitted) await this.fitViewport();
  }

  applyViewport() {
    return this.fitViewport();
  }

  // The window is the web view plus the toolbar: size it so that the view
  // is the phone's.
  async fitViewport() {
    this.fitted = true;
    const { viewport } = this;
    const current = await this.session.command('GET', '/window/rect');
    let rect = { width: current.width, height: current.height };
    for (let tries = 0; tries < 4; tries += 1) {
      const inner = await this.evaluate('return [window.innerWidth, window.innerHeight];', []);
      if (inner[0] === viewport.width && inner[1] === viewport.height) return;
      rect = { width: rect.width + viewport.width - inner[0], height: rect.height + viewport.height - inner[1] };
      await this.session.command('POST', '/window/rect', rect);
      await sleep(200);
    }
    const inner = await this.evaluate('return [window.innerWidth, window.innerHeight];', []);
    throw new Error(`the web view is ${inner[0]}×${inner[1]}, not ${viewport.width}×${viewport.height}`);
  }

  close() {
    return this.session.quit();
  }
}
