// The phone page on the narrowest phones and by keyboard, in one engine
// (MIRN_E2E_ENGINE: chromium, firefox or webkit), once at the browser's
// default font and once with its minimum font size at 20 px: no control may
// leave a 320 px screen, and where a control's own action takes it away,
// the keyboard focus moves to what replaced it instead of falling to the
// page's body.
import assert from 'node:assert/strict';
import { mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { ChromiumTab } from './browser.mjs';
import { FirefoxTab } from './firefox.mjs';
import { createFixtures } from './fixtures.mjs';
import { serviceAddress, Subnet } from './netns.mjs';
import { TestService } from './service.mjs';
import { el } from './tab.mjs';
import { WebKitTab } from './webkit.mjs';

const engine = process.env.MIRN_E2E_ENGINE || 'chromium';
const engines = { chromium: ChromiumTab, firefox: FirefoxTab, webkit: WebKitTab };
const port = 18767;
const subnet = new Subnet(String(process.pid % 100000));
const fixtures = createFixtures();
const artifacts = join(process.env.MIRN_E2E_ARTIFACTS || join(fixtures.root, 'artifacts'), engine);
mkdirSync(artifacts, { recursive: true });
const phone = { width: 320, height: 640 };

let service;
let info;

before(async () => {
  subnet.remove();
  subnet.create();
  service = new TestService(process.env.MIRN_TEST_SERVER, subnet.service);
  info = await service.start(fixtures.settingsFile, `${serviceAddress}/24`, port);
});

after(async () => {
  try {
    await service?.stop().catch(() => {});
  } finally {
    subnet.remove();
    rmSync(fixtures.root, { recursive: true, force: true, maxRetries: 3 });
  }
});

const button = (name, within) => el('button', name, within);
const card = (name, state = '') => el(`article.upload-item${state}`, name);

// Every control that sticks out of the screen, and the page's own width when
// it scrolls sideways. The crumb bar scrolls sideways by design.
function outsideTheScreen(tab) {
  return tab.run(() => {
    const root = document.documentElement;
    const width = root.clientWidth;
    const found = root.scrollWidth > width ? [`the page is ${root.scrollWidth} px wide on a ${width} px screen`] : [];
    for (const control of document.querySelectorAll('button, a, input, [role=progressbar]')) {
      const box = control.getBoundingClientRect();
      if (control.closest('.breadcrumbs') || box.width === 0) continue;
      if (box.left < -0.5 || box.right > width + 0.5) {
        found.push(`"${control.innerText || control.name || control.className}" spans ${Math.round(box.left)} to ${Math.round(box.right)} px`);
      }
    }
    return found;
  });
}

async function fitsOnScreen(tab, where) {
  assert.deepEqual(await outsideTheScreen(tab), [], `${where} at ${tab.viewport.width} px`);
}

function focused(tab) {
  return tab.run(() => {
    const element = document.activeElement;
    if (!element || element === document.body) return 'the body';
    const classes = element.className ? `.${String(element.className).split(' ').join('.')}` : '';
    return `${element.tagName.toLowerCase()}${classes} "${element.innerText.slice(0, 40)}"`;
  });
}

async function focusMovesTo(tab, target, step) {
  const moved = await tab
    .until((t) => document.activeElement === findAll(t)[0], [target], { timeout: 10_000, what: `the focus after ${step}` })
    .catch(() => false);
  assert.ok(moved, `after ${step} the focus is on ${await focused(tab)}, not on ${JSON.stringify(target)}`);
}

for (const minimumFontSize of [undefined, 20]) {
  const font = minimumFontSize ? `a ${minimumFontSize} px minimum font` : 'the default font';
  const shot = (tab, name) => tab.saveScreenshot(join(artifacts, `narrow-${minimumFontSize ?? 'default'}-${name}.png`));

  test(`at 320 px with ${font}: every control on the screen, and the focus on what replaced a control`, async () => {
    const workDir = join(fixtures.root, `browser-${minimumFontSize ?? 'default'}`);
    mkdirSync(workDir);
    const tab = await engines[engine].launch(subnet.browser, workDir, { minimumFontSize });
    tab.failureShots = artifacts;
    try {
      await tab.goto(info.url);
      await tab.setViewport(phone);
      await tab.waitFor(el('.login-card'));
      await fitsOnScreen(tab, 'the login card');

      await tab.fill(el('input[name="code"]'), info.accessCode);
      await tab.fill(el('input[name="deviceName"]'), 'Schmales Telefon');
      await tab.press(el('input[name="deviceName"]'), 'Enter');
      await tab.waitFor(el('.folder-row', 'Fotos'));
      await focusMovesTo(tab, el('.download-panel h2'), 'signing in with Enter');
      await fitsOnScreen(tab, 'the download tab');

      await tab.press(el('.folder-row', 'Fotos'), 'Enter');
      await tab.waitFor(el('.folder-row', '2026'));
      await focusMovesTo(tab, el('.file-list > li:first-child > .file-row'), 'opening a folder with Enter');

      // The first upload keeps running with its chunk held back, the second
      // waits behind it: the batch box shows its four buttons, the cards
      // theirs.
      await tab.click(button('Zum PC hochladen'));
      await tab.setRules({ holdPatches: true });
      const { cancelMe, retryMe } = fixtures.uploads;
      await tab.setFiles(el('input.file-picker'), [cancelMe, retryMe]);
      await tab.waitFor(card('abbruch.bin', '.uploading'));
      await tab.waitFor(card('wiederholt.bin', '.queued'));
      await tab.scrollTo(el('.upload-batch'));
      await shot(tab, 'upload-queue');
      for (const width of [360, 390, phone.width]) {
        await tab.setViewport({ ...phone, width });
        await fitsOnScreen(tab, 'the upload queue');
      }

      await tab.press(button('Abbrechen', card('abbruch.bin')), 'Enter');
      await tab.waitFor(card('abbruch.bin', '.cancelled'));
      await focusMovesTo(tab, card('wiederholt.bin'), '"Abbrechen" on the running card');

      await tab.press(button('Erledigte entfernen'), 'Enter');
      await tab.until(() => document.querySelectorAll('article.upload-item').length === 1);
      await focusMovesTo(tab, el('.upload-list'), '"Erledigte entfernen"');
      await shot(tab, 'focus-after-clearing');

      await tab.releaseChunks();
      await tab.waitFor(card('wiederholt.bin', '.complete'), 60_000);
      await tab.click(button('Erledigte entfernen'));
      await tab.waitFor(el('.empty-note'));
      await tab.harvest();
      assert.deepEqual(tab.errors, []);
    } finally {
      await tab.close().catch(() => {});
    }
  });
}
