// Firefox ESR from Debian, driven by puppeteer-core over WebDriver BiDi,
// inside the browser's namespace. Firefox speaks BiDi only on a TCP port of
// the namespace's own loopback; two relays reach it from here: one inside
// the namespace from a Unix socket (visible from every namespace) to the
// port, one here from a port of this loopback to the socket. Firefox refuses
// a connection whose Host names another port than its own, so both ports
// are the same number.
import { spawn } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { connect, createServer } from 'node:net';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { PageTab } from './page_tab.mjs';
import { endProcesses, relaySource } from './webdriver.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, '..', '..', 'apps', 'phone', 'package.json'));
const puppeteer = require('puppeteer-core');

export const firefox = '/usr/bin/firefox-esr';

// A profile of its own: German first, no first-run pages, and the settings
// asked for under Firefox's names: the minimum and the default font size of
// Latin text (px), and the page's colours always replaced by the user's,
// which is Firefox's forced-colours mode.
function profile(workDir, { minimumFontSize, defaultFontSize, forcedColors }) {
  const dir = mkdtempSync(join(workDir, 'firefox-'));
  const prefs = {
    'intl.accept_languages': 'de-DE',
    'browser.shell.checkDefaultBrowser': false,
    'datareporting.policy.dataSubmissionEnabled': false,
    'toolkit.telemetry.reportingpolicy.firstRun': false,
    ...(minimumFontSize ? { 'font.minimum-size.x-western': minimumFontSize } : {}),
    ...(defaultFontSize ? { 'font.size.variable.x-western': defaultFontSize } : {}),
    ...(forcedColors ? { 'browser.display.document_color_use': 2 } : {}),
  };
  const lines = Object.entries(prefs).map(([name, value]) => `user_pref(${JSON.stringify(name)}, ${JSON.stringify(value)});`);
  writeFileSync(join(dir, 'user.js'), `${lines.join('\n')}\n`);
  return dir;
}

function untilLine(stream, pattern, what, output) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${what} did not start: ${output.join('')}`)), 60_000);
    stream.setEncoding('utf8');
    stream.on('data', (text) => {
      output.push(text);
      if (pattern.test(output.join(''))) {
        clearTimeout(timer);
        resolve();
      }
    });
  });
}

export class FirefoxTab extends PageTab {
  static async launch(namespace, workDir, settings = {}) {
    const processes = [];
    const output = [];
    let relay = null;
    try {
      const socketPath = join(mkdtempSync(join(workDir, 'bidi-')), 'bidi.sock');
      relay = createServer((client) => {
        const upstream = connect(socketPath);
        client.pipe(upstream).pipe(client);
        const drop = () => {
          client.destroy();
          upstream.destroy();
        };
        client.on('error', drop);
        upstream.on('error', drop);
      });
      await new Promise((resolve) => relay.listen(0, '127.0.0.1', resolve));
      const bidiPort = relay.address().port;
      const browser = spawn(
        'ip',
        ['netns', 'exec', namespace, firefox, '--headless', '--no-remote', '--profile', profile(workDir, settings), '--remote-debugging-port', String(bidiPort), 'about:blank'],
        { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, MOZ_CRASHREPORTER_DISABLE: '1' } },
      );
      processes.push(browser);
      browser.stdout.on('data', () => {});
      await untilLine(browser.stderr, /WebDriver BiDi listening on ws:\/\//, 'Firefox', output);

      const inside = spawn('ip', ['netns', 'exec', namespace, process.execPath, '-e', relaySource(socketPath, bidiPort)], {
        stdio: ['ignore', 'pipe', 'inherit'],
      });
      processes.push(inside);
      await untilLine(inside.stdout, /up/, 'the BiDi relay', output);
      const connection = await puppeteer.connect({
        browserWSEndpoint: `ws://127.0.0.1:${bidiPort}/session`,
        protocol: 'webDriverBiDi',
        defaultViewport: null,
      });
      // The tab Firefox opened at its start does not hold the window's focus,
      // and Enter on a button there clicks nothing; a tab opened now does.
      const page = await connection.newPage();
      const tab = new FirefoxTab(connection, page, processes, relay);
      await tab.applyViewport();
      return tab;
    } catch (error) {
      await FirefoxTab.end(processes, relay);
      throw error;
    }
  }

  constructor(connection, page, processes, relay) {
    super('firefox', page);
    this.connection = connection;
    this.processes = processes;
    this.relay = relay;
  }

  async typeInto(handle, text) {
    await handle.evaluate((input) => {
      input.value = '';
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    if (text) await handle.type(text);
  }

  typeKeysInto(handle, text) {
    return this.typeInto(handle, text);
  }

  chooseFiles(handle, paths) {
    return handle.uploadFile(...paths);
  }

  saveScreenshot(path) {
    return this.page.screenshot({ path });
  }

  applyViewport() {
    return this.page.setViewport(this.viewport);
  }

  async close() {
    await this.connection.close().catch(() => {});
    await FirefoxTab.end(this.processes, this.relay);
  }

  static end(processes, relay) {
    relay?.close();
    return endProcesses(processes);
  }
}
