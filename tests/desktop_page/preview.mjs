// Looks at the desktop page in Debian's Chromium against a fake bridge: a
// screenshot of every view and frame size for the eye, the QR code decoded
// from its screenshot, and outside names checked to stay text. The page's
// own engine is tested in tests/desktop; this run only needs the build.
//
//   node tests/desktop_page/preview.mjs --page <desktop-dist> --artifacts DIR
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { dirname, extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import assert from 'node:assert/strict';

const skipped = 77;
const here = dirname(fileURLToPath(import.meta.url));
const { values } = parseArgs({ options: { page: { type: 'string' }, artifacts: { type: 'string' } } });
const pageDir = values.page;
const artifacts = values.artifacts ?? '/tmp/mirn-desktop-preview';

if (!pageDir || !existsSync(join(pageDir, 'index.html'))) {
  console.log(`SKIPPED: no built desktop page at ${pageDir ?? '(no --page given)'}.`);
  process.exit(skipped);
}
for (const tool of ['/usr/bin/chromium', '/usr/bin/zbarimg']) {
  if (!existsSync(tool)) {
    console.error(`FAILED: ${tool} is missing (Debian packages chromium, zbar-tools).`);
    process.exit(1);
  }
}
const require = createRequire(join(here, '..', '..', 'apps', 'phone', 'package.json'));
const { chromium } = require('playwright-core');
mkdirSync(artifacts, { recursive: true });

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png' };
const server = createServer((request, response) => {
  const path = new URL(request.url, 'http://localhost').pathname;
  const file = normalize(join(pageDir, path === '/' ? 'index.html' : path));
  if (!file.startsWith(normalize(pageDir)) || !existsSync(file)) {
    response.writeHead(404).end();
    return;
  }
  response.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' });
  response.end(readFileSync(file));
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const origin = `http://127.0.0.1:${server.address().port}`;
const fakeBridge = readFileSync(join(here, 'fake_bridge.js'), 'utf8');

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run'],
});
let failures = 0;

async function open(scenario, width, height) {
  const context = await browser.newContext({ viewport: { width, height }, locale: 'de-DE', timezoneId: 'Europe/Berlin' });
  await context.addInitScript(fakeBridge);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));

  await page.goto(`${origin}/?scenario=${scenario}`);
  await page.locator('.layout').waitFor({ timeout: 5000 }).catch(async (error) => {
    throw new Error(`${error.message}\n${errors.join('\n')}\n${(await page.content()).slice(0, 600)}`);
  });
  return { page, context, errors };
}

async function check(name, body) {
  try {
    await body();
    console.log(`ok - ${name}`);
  } catch (error) {
    failures += 1;
    console.log(`not ok - ${name}\n${error.stack ?? error}`);
  }
}

const views = [
  ['overview', 'Übersicht'],
  ['shares', 'Freigaben'],
  ['transfers', 'Übertragungen'],
  ['security', 'Netzwerk & Sicherheit'],
  ['diagnostics', 'Diagnose'],
];

await check('every view renders in both service states at 1180×820', async () => {
  for (const scenario of ['stopped', 'running']) {
    const { page, context, errors } = await open(scenario, 1180, 820);
    for (const [view, title] of views) {
      await page.locator(`nav button[data-view="${view}"]`).click();
      await page.locator('.view-heading h1', { hasText: title }).waitFor();
      await page.screenshot({ path: join(artifacts, `${scenario}-${view}-1180x820.png`), fullPage: true });
    }
    assert.deepEqual(errors, []);
    await context.close();
  }
});

await check('the frame at 1000×760 and 800×700', async () => {
  for (const [width, height] of [[1000, 760], [800, 700]]) {
    const { page, context } = await open('running', width, height);
    await page.screenshot({ path: join(artifacts, `running-overview-${width}x${height}.png`) });
    const counters = await page.locator('.counters').isVisible();
    assert.equal(counters, width > 900, `counters visible at ${width}`);
    await context.close();
  }
});

await check('the QR code decodes to the service address and has the asked size and colours', async () => {
  for (const [width, size] of [[1300, 106], [1180, 96], [880, 82]]) {
    const { page, context } = await open('running', width, 820);
    const svg = page.locator('svg.qr-code');
    const box = await svg.boundingBox();
    assert.equal(Math.round(box.width), size, `QR size at ${width}`);
    if (width === 1300) {
      assert.equal(await svg.getAttribute('width'), '106');
      assert.equal(await svg.locator('rect').getAttribute('fill'), '#f4efe5');
      assert.equal(await svg.locator('path').getAttribute('fill'), '#11100e');
      const file = join(artifacts, 'qr-code.png');
      await page.locator('.qr-tile').screenshot({ path: file, scale: 'device' });
      const decoded = execFileSync('/usr/bin/zbarimg', ['--quiet', '--raw', file], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim();
      assert.equal(decoded, 'http://10.77.0.1:8765/');
      assert.equal(await page.locator('.access-code').textContent(), '1234 5678');
      assert.equal(await page.locator('a.service-url').getAttribute('rel'), 'noopener noreferrer');
      assert.equal(await page.locator('a.service-url').getAttribute('target'), '_blank');
    }
    await context.close();
  }
});

await check('outside names stay text and show their direction controls', async () => {
  const { page, context } = await open('running', 1180, 820);
  const device = page.locator('.device').first().locator('.device-name .untrusted-name').first();
  assert.equal(await device.textContent(), 'Pixel <b>8</b>');
  assert.equal(await page.locator('.device b').count(), 0);
  await page.locator('nav button[data-view="transfers"]').click();
  const names = await page.locator('.history .untrusted-name').allTextContents();
  assert.ok(names.includes('Rechnung⟨U+202E⟩fdp.exe'), names.join(' | '));
  await context.close();
});

await check('history filters count what they show and stay usable', async () => {
  const { page, context } = await open('running', 1180, 820);
  await page.locator('nav button[data-view="transfers"]').click();
  assert.equal(await page.locator('.history-count').textContent(), '2 Einträge');
  await page.locator('select.direction-filter').selectOption('upload');
  assert.equal(await page.locator('.history-count').textContent(), '1 von 2 Einträgen');
  await page.locator('select.state-filter').selectOption('expired');
  assert.equal(await page.locator('.history .empty-title').textContent(), 'Keine passenden Einträge');
  await page.locator('nav button[data-view="overview"]').click();
  await page.locator('nav button[data-view="transfers"]').click();
  assert.equal(await page.locator('.history-count').textContent(), '2 Einträge');
  await context.close();
});

await check('the safe defaults can be saved without an edit', async () => {
  const { page, context } = await open('warning', 1180, 820);
  assert.match(await page.locator('.notice.error').textContent(), /Sichere Standardwerte sind aktiv/);
  await page.locator('nav button[data-view="shares"]').click();
  await page.locator('.save-button:not([disabled])').waitFor();
  await page.screenshot({ path: join(artifacts, 'warning-shares-1180x820.png') });
  await page.locator('.save-button').click();
  await page.locator('.notice.info', { hasText: 'Die Einstellungen wurden gespeichert' }).waitFor();
  assert.equal(await page.locator('.save-status').textContent(), 'Alle Änderungen sind gespeichert.');
  await context.close();
});

await browser.close();
server.close();
console.log(failures === 0 ? 'PASSED' : `FAILED: ${failures}`);
process.exit(failures === 0 ? 0 : 1);
