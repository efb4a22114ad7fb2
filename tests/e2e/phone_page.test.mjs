import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, rmSync } from 'node:fs';
import { basename, join } from 'node:path';
import { after, before, test } from 'node:test';
import { launchInNamespace } from './browser.mjs';
import { chunkSize, createFixtures, sha256, sha256File } from './fixtures.mjs';
import { outsiderCanConnect, serviceAddress, Subnet } from './netns.mjs';
import { TestService } from './service.mjs';

const port = 18765;
const uploadOnlyPort = 18766;
const subnet = new Subnet(String(process.pid % 100000));
const fixtures = createFixtures();
const artifacts = process.env.MIRN_E2E_ARTIFACTS || join(fixtures.root, 'artifacts');
mkdirSync(artifacts, { recursive: true });

let service;
let context;
let page;
let info;
const cspViolations = [];
const consoleErrors = [];

// Records CSP violations in the page; an init script runs outside the
// page's CSP, so it cannot cause one itself.
const watchCsp = () => {
  document.addEventListener('securitypolicyviolation', (event) => {
    window.__cspViolations = window.__cspViolations ?? [];
    window.__cspViolations.push(`${event.violatedDirective} ${event.blockedURI}`);
  });
};

// Chromium itself logs every refused request, and that it ignores the
// service's Cross-Origin-Opener-Policy on a plain-HTTP LAN origin; only the
// page's own console output counts here.
const browserNotices = [/^Failed to load resource/, /^The Cross-Origin-Opener-Policy header has been ignored/];

function watchPage(target) {
  target.on('console', (message) => {
    const text = message.text();
    if (/Content.Security.Policy/i.test(text)) cspViolations.push(text);
    if (message.type() === 'error' && !browserNotices.some((notice) => notice.test(text))) consoleErrors.push(text);
  });
  target.on('pageerror', (error) => consoleErrors.push(String(error)));
}

async function collectCsp(target) {
  const found = await target.evaluate(() => window.__cspViolations ?? []).catch(() => []);
  cspViolations.push(...found);
}

async function screenshot(name) {
  // Finished transitions, so that a bar shows the width of its figure.
  await page.screenshot({ path: join(artifacts, `${name}.png`), fullPage: false, animations: 'disabled' });
}

async function login(target, code, deviceName = '') {
  await target.locator('input[name="code"]').fill(code);
  await target.locator('input[name="deviceName"]').fill(deviceName);
  await target.getByRole('button', { name: 'Verbinden' }).click();
}

const card = (name) => page.locator('article.upload-item', { has: page.locator('.untrusted-name', { hasText: name }) });

async function uploadFiles(paths) {
  await page.locator('input.file-picker').setInputFiles(paths);
}

function inboxFileFor(savedName) {
  return join(fixtures.inbox, savedName);
}

async function savedNameOf(name) {
  const text = await card(name).locator('.upload-message').innerText();
  const match = text.match(/Gespeichert als (.+)$/);
  assert.ok(match, `no final name in "${text}"`);
  return match[1];
}

// Polls a condition on the file system until it holds or the time is up.
async function eventually(condition, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (!condition()) {
    if (Date.now() > deadline) return false;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  return true;
}

function inPageFetch(target, url, init) {
  return target.evaluate(
    async ([u, i]) => {
      const response = await fetch(u, { credentials: 'same-origin', ...i });
      return { status: response.status, body: await response.text() };
    },
    [url, init ?? {}],
  );
}

before(async () => {
  subnet.remove();
  subnet.create();
  service = new TestService(process.env.MIRN_TEST_SERVER, subnet.service);
  info = await service.start(fixtures.settingsFile, `${serviceAddress}/24`, port);
  context = await launchInNamespace(subnet.browser, fixtures.root);
  await context.addInitScript(watchCsp);
  page = context.pages()[0] ?? (await context.newPage());
  watchPage(page);
});

after(async () => {
  try {
    await context?.close().catch(() => {});
    await service?.stop().catch(() => {});
  } finally {
    subnet.remove();
    rmSync(fixtures.root, { recursive: true, force: true, maxRetries: 3 });
  }
});

test('a host outside the service subnet is refused', async () => {
  assert.ok(await outsiderCanConnect(subnet, port + 10), 'the outsider namespace cannot reach the service address');
  let status = '';
  try {
    status = execFileSync('ip', ['netns', 'exec', subnet.outsider, 'curl', '-s', '-o', '/dev/null', '-w', '%{http_code}', '--max-time', '5', info.url]).toString();
  } catch (error) {
    status = error.stdout?.toString() ?? '';
  }
  assert.notEqual(status, '200', 'the page was served outside the subnet');
});

test('login: the checking screen, a refused code, then the shell', async () => {
  assert.ok(info.url.startsWith(`http://${serviceAddress}:${port}/`));
  await page.goto(info.url);
  await page.locator('.login-card').waitFor();
  assert.equal(consoleErrors.length, 0, `console: ${consoleErrors.join(' | ')}`);
  assert.equal(await page.evaluate(() => window.isSecureContext), false, 'the test must run outside a secure context');
  await screenshot('login-card');

  const wrong = info.accessCode === '00000000' ? '11111111' : '00000000';
  await login(page, wrong, 'Testtelefon');
  await page.locator('.error-box').waitFor();
  assert.equal(await page.locator('input[name="code"]').inputValue(), wrong);
  assert.equal(await page.locator('input[name="deviceName"]').inputValue(), 'Testtelefon');

  const auth = page.waitForRequest((request) => request.url().endsWith('/api/v1/auth'));
  await login(page, info.accessCode, '   ');
  assert.deepEqual((await auth).postDataJSON(), { code: info.accessCode, deviceName: null });
  await page.locator('.mobile-shell').waitFor();
});

test('both shares give two tabs, the download tab first', async () => {
  const tabs = page.locator('nav.tab-bar button');
  assert.deepEqual(await tabs.allInnerTexts(), ['Vom PC herunterladen', 'Zum PC hochladen']);
  assert.equal(await page.locator('nav.tab-bar button.active').innerText(), 'Vom PC herunterladen');
});

test('browse folders, breadcrumbs, search and further pages', async () => {
  const rows = page.locator('.file-list > li');
  await page.locator('.folder-row', { hasText: 'Fotos' }).waitFor();
  await screenshot('download-list');

  await page.locator('.folder-row', { hasText: 'Fotos' }).click();
  await page.locator('.folder-row', { hasText: '2026' }).click();
  await page.locator('.folder-row', { hasText: 'Urlaub' }).click();
  await page.locator('.file-download-row', { hasText: 'strand.jpg' }).waitFor();
  assert.deepEqual(await page.locator('.breadcrumbs button').allInnerTexts(), ['Freigabe', 'Fotos', '2026', 'Urlaub']);
  await page.locator('.breadcrumbs button', { hasText: 'Fotos' }).click();
  await page.locator('.folder-row', { hasText: '2026' }).waitFor();
  await page.locator('.breadcrumbs button', { hasText: 'Freigabe' }).click();
  await page.locator('.folder-row', { hasText: 'Viele' }).waitFor();

  const search = page.locator('.search-row input');
  await search.fill('Urlaub am');
  const searched = page.waitForRequest((request) => request.url().includes('/api/v1/downloads?'));
  await page.getByRole('button', { name: 'Suchen' }).click();
  assert.ok((await searched).url().endsWith('/api/v1/downloads?path=&q=Urlaub+am'), (await searched).url());
  await page.waitForFunction(() => document.querySelectorAll('.file-list > li').length === 1);
  assert.match(await rows.first().innerText(), /Urlaub am See\.txt/);

  await search.fill('   ');
  const plain = page.waitForRequest((request) => request.url().includes('/api/v1/downloads?'));
  await page.getByRole('button', { name: 'Suchen' }).click();
  assert.ok((await plain).url().endsWith('/api/v1/downloads?path='));

  await page.locator('.folder-row', { hasText: 'Viele' }).click();
  const more = page.getByRole('button', { name: 'Weitere Dateien anzeigen' });
  await more.waitFor();
  const firstPage = await rows.count();
  assert.ok(firstPage > 0 && firstPage < 450, `first page held ${firstPage}`);
  while (await more.isVisible()) {
    const before = await rows.count();
    await more.click();
    await page.waitForFunction((n) => document.querySelectorAll('.file-list > li').length > n, before);
  }
  assert.equal(await rows.count(), 450);
  const names = await page.locator('.file-list .untrusted-name').allInnerTexts();
  assert.equal(new Set(names).size, 450);
  await page.locator('.breadcrumbs button', { hasText: 'Freigabe' }).click();
  await page.locator('.folder-row', { hasText: 'Viele' }).waitFor();
});

test('a downloaded file equals the shared file', async () => {
  const link = page.locator('a.file-download-row', { hasText: 'daten.bin' });
  assert.equal(await link.getAttribute('download'), '');
  const download = page.waitForEvent('download');
  await link.click();
  const saved = await download;
  // An empty download attribute leaves the name to the service's reply.
  assert.equal(saved.suggestedFilename(), 'daten.bin');
  const target = join(fixtures.artifacts, 'daten.bin');
  await saved.saveAs(target);
  assert.equal(sha256File(target), sha256(fixtures.download));
});

const bidiControls = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/;

test('bidirectional controls in outside names show as marks; links and files keep the real names', async () => {
  const { folder, file, bytes } = fixtures.bidi;
  await page.locator('.breadcrumbs button', { hasText: 'Freigabe' }).click();
  await page.locator('.folder-row', { hasText: 'Ordner⟨U+2067⟩x' }).click();
  const link = page.locator('a.file-download-row', { hasText: 'Bericht⟨U+202E⟩gpj.exe' });
  await link.waitFor();
  await screenshot('bidi-names');
  assert.equal(await link.locator('.untrusted-name').innerText(), 'Bericht⟨U+202E⟩gpj.exe');
  assert.deepEqual(await page.locator('.breadcrumbs button').allInnerTexts(), ['Freigabe', 'Ordner⟨U+2067⟩x']);
  const shown = await page.locator('.download-panel').innerText();
  assert.ok(!bidiControls.test(shown), `a control character is shown as is: ${JSON.stringify(shown)}`);

  assert.equal(await link.getAttribute('href'), `/api/v1/download?path=${encodeURIComponent(`${folder}/${file}`)}`);
  const download = page.waitForEvent('download');
  await link.click();
  const target = join(fixtures.artifacts, 'bidi.bin');
  await (await download).saveAs(target);
  assert.equal(sha256File(target), sha256(bytes));
  await page.locator('.breadcrumbs button', { hasText: 'Freigabe' }).click();

  await page.getByRole('button', { name: 'Zum PC hochladen' }).click();
  await uploadFiles([fixtures.uploads.bidi]);
  const upload = card('Foto⟨U+202E⟩gnp.exe');
  await upload.and(page.locator('.complete')).waitFor({ timeout: 60_000 });
  assert.ok(!bidiControls.test(await upload.innerText()), await upload.innerText());
  const label = await upload.locator('[role=progressbar]').getAttribute('aria-label');
  assert.ok(label.startsWith('Foto⟨U+202E⟩gnp.exe: '), label);
  const saved = await savedNameOf('Foto⟨U+202E⟩gnp.exe');
  assert.match(saved, /^Foto_gnp \([0-9a-f]{12}\)\.exe$/);
  assert.equal(sha256File(inboxFileFor(saved)), sha256File(fixtures.uploads.bidi));
  await page.getByRole('button', { name: 'Erledigte entfernen' }).click();
  await page.locator('.empty-note').waitFor();
});

test('a queue of three files arrives byte for byte', async () => {
  await page.getByRole('button', { name: 'Zum PC hochladen' }).click();
  const patches = [];
  const onRequest = (request) => {
    if (request.method() === 'PATCH') patches.push({ url: request.url(), offset: request.headers()['upload-offset'] });
  };
  page.on('request', onRequest);
  // Slow the chunks a little so that a screenshot can show the queue mid-transfer.
  await page.route('**/api/v1/uploads/*', async (route) => {
    if (route.request().method() === 'PATCH') await new Promise((resolve) => setTimeout(resolve, 400));
    await route.fallback();
  });
  const created = [];
  const onResponse = async (response) => {
    if (response.request().method() === 'POST' && response.url().endsWith('/api/v1/uploads')) {
      created.push({ name: JSON.parse(response.request().postData()).name, ...(await response.json().catch(() => ({}))) });
    }
  };
  page.on('response', onResponse);

  const { empty, eightPlusOne, twenty } = fixtures.uploads;
  await uploadFiles([empty, eightPlusOne, twenty]);
  await card('zwanzig.bin').and(page.locator('.uploading')).waitFor();
  await page.waitForFunction(() => {
    const bar = [...document.querySelectorAll('article.upload-item.uploading [role=progressbar]')][0];
    return bar && Number(bar.getAttribute('aria-valuenow')) > 0;
  });
  // The running card below the batch box, with its bar, speed and estimate.
  await card('zwanzig.bin').scrollIntoViewIfNeeded();
  await screenshot('upload-queue');
  await page.locator('article.upload-item.complete').nth(2).waitFor({ timeout: 120_000 });
  await page.unroute('**/api/v1/uploads/*');
  page.off('request', onRequest);
  page.off('response', onResponse);

  const eightId = created.find((c) => c.name === 'acht.bin')?.uploadId;
  assert.ok(eightId);
  const eightPatches = patches.filter((p) => p.url.endsWith(`/api/v1/uploads/${encodeURIComponent(eightId)}`));
  assert.deepEqual(eightPatches.map((p) => p.offset), ['0', String(chunkSize)]);
  const emptyId = created.find((c) => c.name === 'leer.bin')?.uploadId;
  assert.equal(patches.filter((p) => p.url.endsWith(`/${encodeURIComponent(emptyId)}`)).length, 0);

  for (const path of [empty, eightPlusOne, twenty]) {
    const saved = await savedNameOf(basename(path));
    assert.equal(sha256File(inboxFileFor(saved)), sha256File(path), saved);
  }
  assert.equal(await page.locator('.upload-batch .batch-percent').innerText(), '100 %');
  await page.getByRole('button', { name: 'Erledigte entfernen' }).click();
  await page.locator('.empty-note').waitFor();
});

async function createdUploadId(name) {
  const response = await page.waitForResponse(
    (r) => r.request().method() === 'POST' && r.url().endsWith('/api/v1/uploads') && JSON.parse(r.request().postData()).name === name,
  );
  return (await response.json()).uploadId;
}

const firstChunkDone = (uploadId) =>
  page.waitForResponse((r) => r.request().method() === 'PATCH' && r.url().endsWith(`/${encodeURIComponent(uploadId)}`) && r.status() === 200);

test('pause resumes at the server offset; cancel removes the partial file', async () => {
  const { pauseMe, cancelMe } = fixtures.uploads;
  const idOfPause = createdUploadId('pause.bin');
  await uploadFiles([pauseMe]);
  const pauseId = await idOfPause;
  await firstChunkDone(pauseId);
  await card('pause.bin').getByRole('button', { name: 'Pausieren' }).click();
  await card('pause.bin').and(page.locator('.paused')).waitFor();
  assert.match(await card('pause.bin').innerText(), /Pausiert – kann fortgesetzt werden/);

  const status = await inPageFetch(page, `/api/v1/uploads/${encodeURIComponent(pauseId)}`);
  assert.equal(status.status, 200);
  const serverOffset = JSON.parse(status.body).offset;
  assert.ok(serverOffset >= chunkSize);

  // A chunk whose body had fully arrived before the pause still commits on
  // the server, so the offset may grow after the status read: the resumed
  // chunk must start where the server then stands, which its 200 proves.
  const resumedPatch = page.waitForResponse((r) => r.request().method() === 'PATCH' && r.url().endsWith(`/${encodeURIComponent(pauseId)}`));
  await card('pause.bin').getByRole('button', { name: 'Fortsetzen' }).click();
  const resumed = await resumedPatch;
  const resumedOffset = Number(resumed.request().headers()['upload-offset']);
  assert.equal(resumed.status(), 200);
  assert.ok(resumedOffset >= serverOffset && resumedOffset % chunkSize === 0, String(resumedOffset));
  await card('pause.bin').and(page.locator('.complete')).waitFor({ timeout: 120_000 });
  assert.equal(sha256File(inboxFileFor(await savedNameOf('pause.bin'))), sha256File(pauseMe));

  const idOfCancel = createdUploadId('abbruch.bin');
  await uploadFiles([cancelMe]);
  const cancelId = await idOfCancel;
  await firstChunkDone(cancelId);
  const partFile = join(fixtures.inbox, '.mirn', `${cancelId}.part`);
  assert.ok(existsSync(partFile));
  const deleted = page.waitForResponse((r) => r.request().method() === 'DELETE' && r.url().endsWith(`/${encodeURIComponent(cancelId)}`));
  await card('abbruch.bin').getByRole('button', { name: 'Abbrechen' }).click();
  await deleted;
  await card('abbruch.bin').and(page.locator('.cancelled')).waitFor();
  // The service discards the partial file after its reply, once the
  // aborted chunk has let go of the upload.
  assert.ok(await eventually(() => !existsSync(partFile), 30_000), 'the partial file stayed');
});

test('an aborted chunk is retried', async () => {
  let aborted = 0;
  const offsets = [];
  await page.route('**/api/v1/uploads/*', async (route) => {
    if (route.request().method() !== 'PATCH') return route.fallback();
    offsets.push(route.request().headers()['upload-offset']);
    if (aborted === 0) {
      aborted += 1;
      return route.abort('connectionreset');
    }
    return route.fallback();
  });
  await uploadFiles([fixtures.uploads.retryMe]);
  await card('wiederholt.bin').and(page.locator('.complete')).waitFor({ timeout: 60_000 });
  await page.unroute('**/api/v1/uploads/*');
  assert.deepEqual(offsets, ['0', '0']);
  assert.equal(sha256File(inboxFileFor(await savedNameOf('wiederholt.bin'))), sha256File(fixtures.uploads.retryMe));
});

test('a file above the limit fails with the server code', async () => {
  await uploadFiles([fixtures.uploads.tooLarge]);
  const failed = page.locator('article.upload-item.failed[data-error-code="FILE_TOO_LARGE"]');
  await failed.waitFor();
  assert.match(await failed.innerText(), /zu-gross\.bin/);
  await page.getByRole('button', { name: 'Erledigte entfernen' }).click();
});

test('session loss during a queue: login again, notice, queue restarts', async () => {
  await page.getByRole('button', { name: 'Erledigte entfernen' }).click().catch(() => {});
  const { lostA, lostB } = fixtures.uploads;
  await page.route('**/api/v1/uploads/*', async (route) => {
    if (route.request().method() === 'PATCH') await new Promise((resolve) => setTimeout(resolve, 300));
    await route.fallback();
  });
  const idOfA = createdUploadId('verloren-a.bin');
  await uploadFiles([lostA, lostB]);
  await firstChunkDone(await idOfA);

  await service.stop();
  info = await service.start(fixtures.settingsFile, `${serviceAddress}/24`, port);
  await page.locator('.login-card').waitFor({ timeout: 60_000 });
  await page.unroute('**/api/v1/uploads/*');

  await login(page, info.accessCode, 'Testtelefon');
  await page.locator('.mobile-shell').waitFor();
  await page.getByRole('button', { name: 'Zum PC hochladen' }).click();
  const notice = page.locator('.upload-session-notice');
  await notice.waitFor();
  assert.match(await notice.innerText(), /Die Sitzung wurde unterbrochen\./);
  await card('verloren-b.bin').and(page.locator('.complete')).waitFor({ timeout: 120_000 });
  await card('verloren-a.bin').and(page.locator('.complete')).waitFor({ timeout: 120_000 });
  for (const path of [lostA, lostB]) {
    assert.equal(sha256File(inboxFileFor(await savedNameOf(basename(path)))), sha256File(path));
  }
  await notice.getByRole('button', { name: 'Ausblenden' }).click();
  assert.equal(await notice.count(), 0);
});

test('"Trennen" ends the session on the server', async () => {
  await page.getByRole('button', { name: 'Trennen' }).click();
  await page.locator('.login-card').waitFor();
  assert.equal(await page.locator('.error-box').count(), 0);
  assert.equal((await inPageFetch(page, '/api/v1/session')).status, 401);
  await collectCsp(page);
});

test('an upload-only share shows a single tab and opens on it', async () => {
  const uploadOnly = new TestService(process.env.MIRN_TEST_SERVER, subnet.service);
  const other = await uploadOnly.start(fixtures.uploadOnlySettings, `${serviceAddress}/24`, uploadOnlyPort);
  const second = await context.newPage();
  watchPage(second);
  try {
    await second.goto(other.url);
    await login(second, other.accessCode);
    await second.locator('.upload-panel').waitFor();
    assert.deepEqual(await second.locator('nav.tab-bar button').allInnerTexts(), ['Zum PC hochladen']);
    await collectCsp(second);
  } finally {
    await second.close();
    await uploadOnly.stop();
  }
});

test('no Content-Security-Policy violation and no page error during the run', () => {
  assert.deepEqual(cspViolations, []);
  assert.deepEqual(consoleErrors, []);
});
