// The phone page on narrow phones, with big text, in landscape, in forced
// colours and by keyboard, in one engine (MIRN_E2E_ENGINE: chromium, firefox
// or webkit): no control may leave the screen, the tabs stay reachable
// below the header, nothing of the upload queue leaves its box, the text
// follows the browser's font size, the keyboard focus never hides under the
// sticky bars, a progress bar shows how far it is whatever colours the user
// forces, and where a control's own action takes it away, the keyboard
// focus moves to what replaced it instead of falling to the page's body.
import assert from 'node:assert/strict';
import { mkdirSync, rmSync } from 'node:fs';
import { basename, join } from 'node:path';
import { after, before, test } from 'node:test';
import { ChromiumTab } from './browser.mjs';
import { FirefoxTab } from './firefox.mjs';
import { createFixtures } from './fixtures.mjs';
import { serviceAddress, Subnet } from './netns.mjs';
import { barsOverTabs, barsUnseen, focusHidden, outsideTheQueue, outsideTheScreen } from './screen_checks.mjs';
import { TestService } from './service.mjs';
import { el } from './tab.mjs';
import { WebKitTab } from './webkit.mjs';

const engine = process.env.MIRN_E2E_ENGINE || 'chromium';
const engines = { chromium: ChromiumTab, firefox: FirefoxTab, webkit: WebKitTab };
// WebKitGTK has no forced-colours mode; the other settings exist in all three.
const lacking = { webkit: ['forcedColors'] }[engine] ?? [];
const port = 18767;
const subnet = new Subnet(String(process.pid % 100000));
const fixtures = createFixtures();
const artifacts = join(process.env.MIRN_E2E_ARTIFACTS || join(fixtures.root, 'artifacts'), engine);
mkdirSync(artifacts, { recursive: true });
const phone = { width: 320, height: 640 };
const browserDefaultFont = 16;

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

// Runs `body` with a browser started with `settings`, in a folder of its own.
async function withTab(name, settings, body) {
  const workDir = join(fixtures.root, `browser-${name}`);
  mkdirSync(workDir);
  const tab = await engines[engine].launch(subnet.browser, workDir, settings);
  tab.failureShots = artifacts;
  try {
    await body(tab);
  } finally {
    await signOut(tab).catch(() => {});
    await tab.close().catch(() => {});
  }
}

// The service keeps only a few sessions for one address: each case ends its
// own, as a user would.
async function signOut(tab) {
  if (!(await tab.visible(button('Trennen')))) return;
  await scrollToTop(tab);
  await tab.click(button('Trennen'), 5_000);
  await tab.waitFor(el('.login-card'), 5_000);
}

async function signIn(tab, size, deviceName) {
  await tab.goto(info.url);
  await tab.setViewport(size);
  await tab.waitFor(el('.login-card'));
  await tab.fill(el('input[name="code"]'), info.accessCode);
  await tab.fill(el('input[name="deviceName"]'), deviceName);
  await tab.press(el('input[name="deviceName"]'), 'Enter');
  await tab.waitFor(el('.folder-row', 'Fotos'));
}

// The first upload keeps running with its chunks held back, the others wait
// behind it.
async function queueUploads(tab, paths) {
  await tab.click(button('Zum PC hochladen'));
  await tab.setRules({ holdPatches: true });
  await tab.setFiles(el('input.file-picker'), paths);
  await tab.waitFor(card(basename(paths[0]), '.uploading'));
  await tab.until((count) => document.querySelectorAll('article.upload-item').length === count, [paths.length]);
}

const scrollToTop = (tab) => tab.run(() => window.scrollTo(0, 0));
const scrollToEnd = (tab) => tab.run(() => window.scrollTo(0, document.documentElement.scrollHeight));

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

// Texts of the login card and their sizes in the browser's default font:
// the page's text grows and shrinks with it. (Under a minimum font the
// engines differ: Chromium and WebKit compute the raised size, Firefox
// raises it only when it draws the text.)
const textSizes = [
  ['.login-hint', 1],
  ['.login-card h1', 1.6],
  ['.eyebrow', 0.8],
  ['.code-input', 1.5],
  ['.device-name-input', 1.05],
  ['.local-warning', 0.9],
];

async function textFollowsTheFont(tab, { defaultFontSize = browserDefaultFont }) {
  const sizes = await tab.run((selectors) => selectors.map((selector) => parseFloat(getComputedStyle(document.querySelector(selector)).fontSize)), textSizes.map(([selector]) => selector));
  const wrong = textSizes
    .map(([selector, share], i) => ({ selector, size: sizes[i], expected: share * defaultFontSize }))
    .filter(({ size, expected }) => Math.abs(size - expected) > 0.05)
    .map(({ selector, size, expected }) => `${selector} is ${size} px, not ${expected} px`);
  assert.deepEqual(wrong, [], `the login card's text at a ${defaultFontSize} px default font`);
}

for (const minimumFontSize of [undefined, 20]) {
  const font = minimumFontSize ? `a ${minimumFontSize} px minimum font` : 'the default font';
  const shot = (tab, name) => tab.saveScreenshot(join(artifacts, `narrow-${minimumFontSize ?? 'default'}-${name}.png`));

  test(`at 320 px with ${font}: every control on the screen, and the focus on what replaced a control`, () =>
    withTab(`narrow-${minimumFontSize ?? 'default'}`, { minimumFontSize }, async (tab) => {
      await tab.goto(info.url);
      await tab.setViewport(phone);
      await tab.waitFor(el('.login-card'));
      await fitsOnScreen(tab, 'the login card');
      if (!minimumFontSize) await textFollowsTheFont(tab, {});

      await tab.fill(el('input[name="code"]'), info.accessCode);
      await tab.fill(el('input[name="deviceName"]'), 'Schmales Telefon');
      await tab.press(el('input[name="deviceName"]'), 'Enter');
      await tab.waitFor(el('.folder-row', 'Fotos'));
      await focusMovesTo(tab, el('.download-panel h2'), 'signing in with Enter');
      await fitsOnScreen(tab, 'the download tab');

      await tab.press(el('.folder-row', 'Fotos'), 'Enter');
      await tab.waitFor(el('.folder-row', '2026'));
      await focusMovesTo(tab, el('.file-list > li:first-child > .file-row'), 'opening a folder with Enter');

      // The batch box shows its four buttons, the cards theirs.
      const { cancelMe, retryMe } = fixtures.uploads;
      await queueUploads(tab, [cancelMe, retryMe]);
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
    }));
}

// Big text: the header wraps to two rows and more, the tab bar must still
// stand below it, and the queue's figures and buttons stay in their boxes.
const bigTexts = [
  { name: 'a 32 px minimum font', settings: { minimumFontSize: 32 } },
  { name: 'a 24 px default font', settings: { defaultFontSize: 24 } },
];
const tallPhones = [
  { width: 360, height: 740 },
  { width: 390, height: 844 },
];

for (const { name, settings } of bigTexts) {
  const key = `big-${settings.minimumFontSize ?? 'min'}-${settings.defaultFontSize ?? 'default'}`;
  test(`with ${name}: the text follows it, the tabs stand below the header, the upload queue inside its boxes`, () =>
    withTab(key, settings, async (tab) => {
      if (!settings.minimumFontSize) {
        await tab.goto(info.url);
        await tab.waitFor(el('.login-card'));
        await textFollowsTheFont(tab, settings);
      }
      await signIn(tab, tallPhones[0], 'Große Schrift');
      const { cancelMe, retryMe } = fixtures.uploads;
      await queueUploads(tab, [cancelMe, retryMe]);
      for (const size of tallPhones) {
        const at = `at ${size.width}x${size.height}`;
        await tab.setViewport(size);
        await scrollToTop(tab);
        await tab.click(button('Vom PC herunterladen'));
        await tab.waitFor(el('.folder-row', 'Fotos'));
        await scrollToEnd(tab);
        await tab.saveScreenshot(join(artifacts, `${key}-${size.width}-scrolled.png`));
        assert.deepEqual(await barsOverTabs(tab), [], `the tabs, scrolled to the end, ${at}`);

        await scrollToTop(tab);
        await tab.click(button('Zum PC hochladen'));
        await tab.scrollTo(el('.upload-batch'));
        await tab.saveScreenshot(join(artifacts, `${key}-${size.width}-queue.png`));
        assert.deepEqual(await outsideTheQueue(tab), [], `the upload queue ${at}`);
      }
    }));
}

// Landscape: the sticky bars take a good part of the height, and the
// keyboard walks up and down through the cards behind them.
const landscape = { width: 740, height: 360 };
for (const minimumFontSize of [undefined, 32]) {
  const font = minimumFontSize ? `a ${minimumFontSize} px minimum font` : 'the default font';
  const key = `landscape-${minimumFontSize ?? 'default'}`;

  test(`in landscape with ${font}: the keyboard focus never under the sticky bars`, () =>
    withTab(key, { minimumFontSize }, async (tab) => {
      await signIn(tab, landscape, 'Quer');
      const { cancelMe, retryMe, pauseMe } = fixtures.uploads;
      await queueUploads(tab, [cancelMe, pauseMe, retryMe]);
      await tab.click(button('Pausieren', card('pause.bin')));
      await tab.waitFor(card('pause.bin', '.paused'));

      await scrollToEnd(tab);
      await tab.press(el('.card-actions > button:last-child', undefined, card('wiederholt.bin')), 'Shift+Tab');
      const walked = [];
      // Up with Shift+Tab to the tab bar, then down with Tab to the last button.
      for (const direction of ['Shift+Tab', 'Tab']) {
        for (let step = 0; step < 30; step += 1) {
          const { name, found } = await focusHidden(tab);
          walked.push(name);
          if (found.length > 0) await tab.saveScreenshot(join(artifacts, `${key}-hidden-${walked.length}.png`));
          if (name.includes('Fortsetzen')) await tab.saveScreenshot(join(artifacts, `${key}-${direction}-resume.png`));
          assert.deepEqual(found, [], `after ${walked.join(', then ')}`);
          const atTheEnd = await tab.run((upwards) => {
            const element = document.activeElement;
            return upwards ? Boolean(element?.closest('.tab-bar')) : element === [...document.querySelectorAll('.upload-panel button')].at(-1);
          }, direction === 'Shift+Tab');
          if (atTheEnd) break;
          await tab.pressKey(direction);
        }
      }
      assert.ok(walked.some((name) => name.includes('Fortsetzen')), `the walk passed "Fortsetzen": ${walked.join(', ')}`);
      assert.ok(walked.some((name) => name.includes('Zum PC hochladen')), `the walk reached the tab bar: ${walked.join(', ')}`);
    }));
}

test('in forced colours: every progress bar shows how far it is', { skip: lacking.includes('forcedColors') && `${engine} has no forced-colours mode` }, () =>
  withTab('forced-colours', { forcedColors: true }, async (tab) => {
    await signIn(tab, tallPhones[1], 'Kontrast');
    assert.equal(await tab.run(() => matchMedia('(forced-colors: active)').matches), true, 'the browser forces its colours');
    const { cancelMe, retryMe } = fixtures.uploads;
    await queueUploads(tab, [cancelMe, retryMe]);
    // One chunk of the running upload goes through, the next is held back.
    await tab.until(() => window.__e2e.held.length > 0);
    await tab.run(() => window.__e2e.held[0].go());
    await tab.waitFor(el('.percent', '33 %', card('abbruch.bin')));
    await tab.scrollTo(el('.upload-batch'));
    const { checked, found } = await barsUnseen(tab, join(artifacts, 'forced-colours.png'));
    assert.deepEqual(found, [], 'the progress bars in forced colours');
    assert.equal(checked, 2, 'the bars of the batch and of the running card were on the screenshot');
  }));
