// Chromium from Debian, driven by playwright-core, started inside the
// browser's namespace through a small wrapper around `ip netns exec`.
import { chmodSync, mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { PageTab } from './page_tab.mjs';
import { viewport } from './tab.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, '..', '..', 'apps', 'phone', 'package.json'));
const { chromium } = require('playwright-core');

const chromiumArgs = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];

// minimumFontSize and defaultFontSize (px) are the settings of
// chrome://settings/fonts; forcedColors emulates a forced-colours mode
// through the DevTools protocol, as Chromium on Linux has no setting for it.
export async function launchInNamespace(namespace, workDir, { minimumFontSize, defaultFontSize, forcedColors } = {}) {
  const wrapper = join(workDir, 'chromium-in-netns.sh');
  writeFileSync(wrapper, `#!/bin/sh\nexec ip netns exec ${namespace} /usr/bin/chromium "$@"\n`);
  chmodSync(wrapper, 0o755);
  // Inside the run's own folder, so that it goes with it.
  const userDataDir = mkdtempSync(join(workDir, 'chromium-'));
  const webprefs = {
    ...(minimumFontSize ? { minimum_font_size: minimumFontSize } : {}),
    ...(defaultFontSize ? { default_font_size: defaultFontSize } : {}),
  };
  if (Object.keys(webprefs).length > 0) {
    // The settings of chrome://settings/fonts, in the profile it starts with.
    mkdirSync(join(userDataDir, 'Default'));
    writeFileSync(join(userDataDir, 'Default', 'Preferences'), JSON.stringify({ webkit: { webprefs } }));
  }
  return chromium.launchPersistentContext(userDataDir, {
    executablePath: wrapper,
    headless: true,
    args: chromiumArgs,
    viewport,
    acceptDownloads: true,
    locale: 'de-DE',
    forcedColors: forcedColors ? 'active' : 'none',
  });
}

// Chromium itself logs every refused request, and that it ignores the
// service's Cross-Origin-Opener-Policy on a plain-HTTP LAN origin; only the
// page's own console output counts.
const browserNotices = [/^Failed to load resource/, /^The Cross-Origin-Opener-Policy header has been ignored/];

// Records CSP violations from the first script on; an init script runs
// outside the page's CSP, so it cannot cause one itself.
const watchCsp = () => {
  document.addEventListener('securitypolicyviolation', (event) => {
    window.__earlyCsp = window.__earlyCsp ?? [];
    window.__earlyCsp.push(`${event.violatedDirective} ${event.blockedURI}`);
  });
};

export class ChromiumTab extends PageTab {
  static async launch(namespace, workDir, options) {
    const context = await launchInNamespace(namespace, workDir, options);
    await context.addInitScript(watchCsp);
    const page = context.pages()[0] ?? (await context.newPage());
    return new ChromiumTab(context, page);
  }

  constructor(context, page) {
    super('chromium', page);
    this.context = context;
    this.downloads = 0;
    page.on('console', (message) => {
      const text = message.text();
      if (/Content.Security.Policy/i.test(text)) this.csp.push(text);
      if (message.type() === 'error' && !browserNotices.some((notice) => notice.test(text))) this.errors.push(text);
    });
  }

  typeInto(handle, text) {
    return handle.fill(text);
  }

  async typeKeysInto(handle, text) {
    await handle.fill('');
    await handle.focus();
    await this.page.keyboard.type(text);
  }

  // Through the browser's clipboard, as a person copies the code from a
  // message: copied from a field of its own, pasted with the keyboard.
  async pasteInto(handle, text) {
    await this.page.evaluate((copied) => {
      const source = document.createElement('textarea');
      source.id = 'e2e-clipboard-source';
      source.value = copied;
      document.body.append(source);
      source.select();
    }, text);
    await this.page.keyboard.press('Control+C');
    await this.page.evaluate(() => document.getElementById('e2e-clipboard-source')?.remove());
    await handle.fill('');
    await handle.focus();
    await this.page.keyboard.press('Control+V');
  }

  chooseFiles(handle, paths) {
    return handle.setInputFiles(paths);
  }

  async saveScreenshot(path) {
    // Finished transitions, so that a bar shows the width of its figure.
    await this.page.screenshot({ path, fullPage: false, animations: 'disabled' });
  }

  async download(target, dir) {
    await this.waitFor(target);
    const started = this.page.waitForEvent('download');
    await this.clickElement(await this.elementOf(target));
    const saved = await started;
    this.downloads += 1;
    const path = `${dir}/chromium-download-${this.downloads}`;
    await saved.saveAs(path);
    return { name: saved.suggestedFilename(), path };
  }

  applyViewport() {
    return this.page.setViewportSize(this.viewport);
  }

  async harvest() {
    const early = await this.page.evaluate(() => (window.__earlyCsp ?? []).splice(0)).catch(() => []);
    this.csp.push(...early);
    await super.harvest();
  }

  close() {
    return this.context.close();
  }
}
