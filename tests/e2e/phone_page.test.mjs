// The phone page's cases, one list for every engine: the engine is chosen
// by MIRN_E2E_ENGINE (chromium or webkit) and reached only through a Tab.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import { basename, join } from 'node:path';
import { after, before, test } from 'node:test';
import { ChromiumTab } from './browser.mjs';
import { chunkSize, createFixtures, sha256, sha256File } from './fixtures.mjs';
import { outsiderCanConnect, serviceAddress, Subnet } from './netns.mjs';
import { TestService } from './service.mjs';
import { el, viewport } from './tab.mjs';
import { WebKitTab } from './webkit.mjs';

const engine = process.env.MIRN_E2E_ENGINE || 'chromium';
const engines = { chromium: ChromiumTab, webkit: WebKitTab };
const port = 18765;
const uploadOnlyPort = 18766;
const subnet = new Subnet(String(process.pid % 100000));
const fixtures = createFixtures();
const artifacts = join(process.env.MIRN_E2E_ARTIFACTS || join(fixtures.root, 'artifacts'), engine);
mkdirSync(artifacts, { recursive: true });

let service;
let tab;
let info;

// Every screenshot shows the phone's viewport, whatever bars the browser adds.
async function screenshot(name) {
  const path = join(artifacts, `${name}.png`);
  await tab.saveScreenshot(path);
  const header = readFileSync(path).subarray(16, 24);
  assert.deepEqual([header.readUInt32BE(0), header.readUInt32BE(4)], [tab.viewport.width, tab.viewport.height], `${name}.png`);
}

async function login(code, deviceName = '') {
  await tab.fill(el('input[name="code"]'), code);
  await tab.fill(el('input[name="deviceName"]'), deviceName);
  await tab.click(el('button', 'Verbinden'));
}

const button = (name, within) => el('button', name, within);
const card = (name, state = '') => el(`article.upload-item${state}`, name);

const uploadFiles = (paths) => tab.setFiles(el('input.file-picker'), paths);

const inboxFileFor = (savedName) => join(fixtures.inbox, savedName);

async function savedNameOf(name) {
  const text = await tab.text(el('.upload-message', undefined, card(name)));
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

// The create request of the file `name` after `since`, once answered.
async function createdUploadId(name, since) {
  const entry = await tab.waitForRequest({ method: 'POST', pathEnd: '/api/v1/uploads', bodyName: name }, { since, done: true });
  return entry.reply.uploadId;
}

const chunkOf = (uploadId) => ({ method: 'PATCH', pathEnd: `/api/v1/uploads/${encodeURIComponent(uploadId)}` });

async function firstChunkDone(uploadId, since) {
  const entry = await tab.until(
    (p, s) => window.__e2e.log.find((e) => e.seq > s && e.method === p.method && e.url.endsWith(p.pathEnd) && e.status === 200) ?? null,
    [chunkOf(uploadId), since],
    { timeout: 60_000, what: `a chunk of ${uploadId}` },
  );
  return entry;
}

before(async () => {
  subnet.remove();
  subnet.create();
  service = new TestService(process.env.MIRN_TEST_SERVER, subnet.service);
  info = await service.start(fixtures.settingsFile, `${serviceAddress}/24`, port);
  tab = await engines[engine].launch(subnet.browser, fixtures.root);
  tab.failureShots = artifacts;
});

after(async () => {
  try {
    await tab?.close().catch(() => {});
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
  await tab.goto(info.url);
  await tab.waitFor(el('.login-card'));
  await tab.harvest();
  assert.deepEqual(tab.errors, []);
  assert.equal(await tab.run(() => window.isSecureContext), false, 'the test must run outside a secure context');
  await screenshot('login-card');

  const wrong = info.accessCode === '00000000' ? '11111111' : '00000000';
  await login(wrong, 'Testtelefon');
  await tab.waitFor(el('.error-box'));
  assert.equal(await tab.value(el('input[name="code"]')), wrong);
  assert.equal(await tab.value(el('input[name="deviceName"]')), 'Testtelefon');

  const since = await tab.lastSeq();
  await login(info.accessCode, '   ');
  const auth = await tab.waitForRequest({ method: 'POST', pathEnd: '/api/v1/auth' }, { since });
  assert.deepEqual(JSON.parse(auth.body), { code: info.accessCode, deviceName: null });
  await tab.waitFor(el('.mobile-shell'));
});

// The code as the PC shows it, in two groups of four.
const grouped = (code) => `${code.slice(0, 4)} ${code.slice(4)}`;

test('the access code as the PC shows it can be typed and pasted', async () => {
  await tab.click(button('Trennen'));
  const field = el('input[name="code"]');
  await tab.waitFor(field);
  const fieldState = () =>
    tab.run(() => {
      const input = document.querySelector('input[name="code"]');
      return { value: input.value, valid: input.validity.valid, caret: input.selectionStart };
    });
  const shown = grouped(info.accessCode);
  const whole = { value: info.accessCode, valid: true, caret: 8 };
  try {
    await tab.typeKeys(field, shown);
    assert.deepEqual(await fieldState(), whole, `typed "${shown}"`);
    await tab.typeKeys(field, `${shown.replace(' ', '-')} 9`);
    assert.deepEqual(await fieldState(), whole, 'a dash is dropped and a ninth digit refused');
    await tab.typeKeys(field, info.accessCode.slice(0, 7));
    assert.equal((await fieldState()).valid, false, 'seven digits are not a code');

    await tab.paste(field, ' 12 34 56 78 90');
    assert.deepEqual(await fieldState(), { value: '12345678', valid: true, caret: 8 }, 'a longer paste keeps the first eight digits');
    await tab.paste(field, shown);
    assert.deepEqual(await fieldState(), whole, `pasted "${shown}"`);
    await screenshot('code-pasted');
    assert.deepEqual(
      await tab.run(() => {
        const input = document.querySelector('input[name="code"]');
        return [input.inputMode, input.pattern, input.required, input.hasAttribute('maxlength')];
      }),
      ['numeric', '[0-9]{8}', true, false],
    );

    const since = await tab.lastSeq();
    await tab.click(button('Verbinden'));
    const auth = await tab.waitForRequest({ method: 'POST', pathEnd: '/api/v1/auth' }, { since });
    assert.equal(JSON.parse(auth.body).code, info.accessCode);
    await tab.waitFor(el('.mobile-shell'));
  } finally {
    // The cases after this one start in the shell.
    if ((await tab.count(el('.mobile-shell'))) === 0) {
      await login(info.accessCode);
      await tab.waitFor(el('.mobile-shell'));
    }
  }
});

test('both shares give two tabs, the download tab first', async () => {
  assert.deepEqual(await tab.texts(el('nav.tab-bar button')), ['Vom PC herunterladen', 'Zum PC hochladen']);
  assert.equal(await tab.text(el('nav.tab-bar button.active')), 'Vom PC herunterladen');
});

test('browse folders, breadcrumbs, search and further pages', async () => {
  const rows = el('.file-list > li');
  await tab.waitFor(el('.folder-row', 'Fotos'));
  await screenshot('download-list');

  await tab.click(el('.folder-row', 'Fotos'));
  await tab.click(el('.folder-row', '2026'));
  await tab.click(el('.folder-row', 'Urlaub'));
  await tab.waitFor(el('.file-download-row', 'strand.jpg'));
  assert.deepEqual(await tab.texts(el('.breadcrumbs button')), ['Freigabe', 'Fotos', '2026', 'Urlaub']);
  await tab.click(el('.breadcrumbs button', 'Fotos'));
  await tab.waitFor(el('.folder-row', '2026'));
  await tab.click(el('.breadcrumbs button', 'Freigabe'));
  await tab.waitFor(el('.folder-row', 'Viele'));

  const search = el('.search-row input');
  const listing = { method: 'GET', path: '/api/v1/downloads?' };
  await tab.fill(search, 'Urlaub am');
  let since = await tab.lastSeq();
  await tab.click(button('Suchen'));
  const searched = await tab.waitForRequest(listing, { since });
  assert.ok(searched.url.endsWith('/api/v1/downloads?path=&q=Urlaub+am'), searched.url);
  await tab.until(() => document.querySelectorAll('.file-list > li').length === 1);
  assert.match((await tab.texts(rows))[0], /Urlaub am See\.txt/);

  await tab.fill(search, '   ');
  since = await tab.lastSeq();
  await tab.click(button('Suchen'));
  const plain = await tab.waitForRequest(listing, { since });
  assert.ok(plain.url.endsWith('/api/v1/downloads?path='), plain.url);

  await tab.click(el('.folder-row', 'Viele'));
  const more = button('Weitere Dateien anzeigen');
  await tab.waitFor(more);
  const firstPage = await tab.count(rows);
  assert.ok(firstPage > 0 && firstPage < 450, `first page held ${firstPage}`);
  while (await tab.visible(more)) {
    const shown = await tab.count(rows);
    await tab.click(more);
    await tab.until((n) => document.querySelectorAll('.file-list > li').length > n, [shown]);
  }
  assert.equal(await tab.count(rows), 450);
  const names = await tab.texts(el('.file-list .untrusted-name'));
  assert.equal(new Set(names).size, 450);
  await tab.click(el('.breadcrumbs button', 'Freigabe'));
  await tab.waitFor(el('.folder-row', 'Viele'));
});

// Where the current crumb lies: whole inside the bar and inside the
// viewport, or the figures that show where it went.
async function currentCrumbPlace() {
  return tab.run(() => {
    const bar = document.querySelector('.breadcrumbs');
    const current = bar.querySelector('.crumb.current');
    const shown = bar.getBoundingClientRect();
    const crumb = current.getBoundingClientRect();
    const inside = crumb.left >= Math.max(shown.left, 0) - 0.5 && crumb.right <= Math.min(shown.right, window.innerWidth) + 0.5;
    return inside
      ? { name: current.innerText, inView: true }
      : { name: current.innerText, inView: false, crumb: [crumb.left, crumb.right], bar: [shown.left, shown.right], scrollLeft: bar.scrollLeft };
  });
}

// Opens `folders` one after another from the share, checking after each
// step that the folder just opened is the crumb in view. A session prepares
// one folder page at a time, so each tap waits for the listing before it.
async function openFolders(folders) {
  if ((await tab.count(el('.breadcrumbs .crumb'))) > 1) await tab.click(el('.breadcrumbs button', 'Freigabe'));
  await tab.waitFor(el('.folder-row', folders[0]));
  for (const name of folders) {
    await tab.click(el('.folder-row', name));
    await tab.until((n) => document.querySelector('.breadcrumbs .crumb.current')?.innerText === n, [name]);
    assert.deepEqual(await currentCrumbPlace(), { name, inView: true });
  }
}

test('in a deep folder the current crumb is in view after every step', async () => {
  const { deep } = fixtures;
  await openFolders(deep);
  await tab.waitFor(el('.file-download-row', 'ganz-unten.txt'));
  await screenshot('deep-folder');
  // Up by the crumbs, then down again by a folder.
  for (const [name, via] of [[deep[5], '.breadcrumbs button'], [deep[1], '.breadcrumbs button'], [deep[2], '.folder-row']]) {
    await tab.click(el(via, name));
    await tab.until((n) => document.querySelector('.breadcrumbs .crumb.current')?.innerText === n, [name]);
    assert.deepEqual(await currentCrumbPlace(), { name, inView: true }, `back at ${name}`);
  }
  await tab.click(el('.breadcrumbs button', 'Freigabe'));
  await tab.waitFor(el('.folder-row', 'Fotos'));
});

test('long paths and a deep folder on a small phone', async () => {
  await tab.setViewport({ width: 360, height: 640 });
  try {
    const [noBlanks, words] = fixtures.longPaths;
    await openFolders(noBlanks);
    await tab.waitFor(el('.file-download-row', 'protokoll.txt'));
    await screenshot('small-long-path-unbroken');
    await openFolders(words);
    await tab.waitFor(el('.file-download-row', fixtures.longFile));
    await screenshot('small-long-path-words');
    assert.ok(
      await tab.run(() => document.documentElement.scrollWidth <= window.innerWidth),
      'the page scrolls sideways',
    );
    await openFolders(fixtures.deep);
    await screenshot('small-deep-folder');
  } finally {
    await tab.setViewport(viewport);
  }
  await tab.click(el('.breadcrumbs button', 'Freigabe'));
  await tab.waitFor(el('.folder-row', 'Fotos'));
});

test('a downloaded file equals the shared file', async () => {
  const link = el('a.file-download-row', 'daten.bin');
  assert.equal(await tab.attribute(link, 'download'), '');
  const saved = await tab.download(link, fixtures.artifacts);
  // An empty download attribute leaves the name to the service's reply.
  assert.equal(saved.name, 'daten.bin');
  assert.equal(sha256File(saved.path), sha256(fixtures.download));
});

const bidiControls = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/;

test('bidirectional controls in outside names show as marks; links and files keep the real names', async () => {
  const { folder, file, bytes } = fixtures.bidi;
  await tab.click(el('.breadcrumbs button', 'Freigabe'));
  await tab.click(el('.folder-row', 'Ordner⟨U+2067⟩x'));
  const link = el('a.file-download-row', 'Bericht⟨U+202E⟩gpj.exe');
  await tab.waitFor(link);
  await screenshot('bidi-names');
  assert.equal(await tab.text(el('.untrusted-name', undefined, link)), 'Bericht⟨U+202E⟩gpj.exe');
  assert.deepEqual(await tab.texts(el('.breadcrumbs button')), ['Freigabe', 'Ordner⟨U+2067⟩x']);
  const shown = await tab.text(el('.download-panel'));
  assert.ok(!bidiControls.test(shown), `a control character is shown as is: ${JSON.stringify(shown)}`);

  assert.equal(await tab.attribute(link, 'href'), `/api/v1/download?path=${encodeURIComponent(`${folder}/${file}`)}`);
  const saved = await tab.download(link, fixtures.artifacts);
  assert.equal(sha256File(saved.path), sha256(bytes));
  await tab.click(el('.breadcrumbs button', 'Freigabe'));

  await tab.click(button('Zum PC hochladen'));
  await uploadFiles([fixtures.uploads.bidi]);
  const upload = card('Foto⟨U+202E⟩gnp.exe', '.complete');
  await tab.waitFor(upload, 60_000);
  const cardText = await tab.text(upload);
  assert.ok(!bidiControls.test(cardText), cardText);
  const label = await tab.attribute(el('[role=progressbar]', undefined, upload), 'aria-label');
  assert.ok(label.startsWith('Foto⟨U+202E⟩gnp.exe: '), label);
  const savedName = await savedNameOf('Foto⟨U+202E⟩gnp.exe');
  assert.match(savedName, /^Foto_gnp \([0-9a-f]{12}\)\.exe$/);
  assert.equal(sha256File(inboxFileFor(savedName)), sha256File(fixtures.uploads.bidi));
  await tab.click(button('Erledigte entfernen'));
  await tab.waitFor(el('.empty-note'));
});

test('invisible and control characters in outside names show as marks; links and files keep the real names', async () => {
  const { folder, shownFolder, files, bytes } = fixtures.invisible;
  await tab.click(button('Vom PC herunterladen'));
  await tab.click(el('.breadcrumbs button', 'Freigabe'));
  await tab.click(el('.folder-row', shownFolder));
  for (const shown of Object.values(files)) await tab.waitFor(el('a.file-download-row', shown));
  await screenshot('invisible-names');
  assert.deepEqual(await tab.texts(el('.breadcrumbs button')), ['Freigabe', shownFolder]);
  // Every outside name on the tab, as the page wrote it: the crumb and the files.
  const names = await tab.run(() => [...document.querySelectorAll('.download-panel .untrusted-name')].map((e) => e.textContent));
  assert.deepEqual(names.sort(), [shownFolder, ...Object.values(files)].sort());

  for (const [name, shown] of Object.entries(files)) {
    const link = el('a.file-download-row', shown);
    assert.equal(await tab.attribute(link, 'href'), `/api/v1/download?path=${encodeURIComponent(`${folder}/${name}`)}`, shown);
  }
  const cr = 'carriage\rFORGED-CR.txt';
  const saved = await tab.download(el('a.file-download-row', files[cr]), fixtures.artifacts);
  assert.equal(sha256File(saved.path), sha256(bytes[cr]));
  await tab.click(el('.breadcrumbs button', 'Freigabe'));
  await tab.waitFor(el('.folder-row', 'Fotos'));
});

test('a queue of three files arrives byte for byte', async () => {
  await tab.click(button('Zum PC hochladen'));
  // Slow the chunks a little so that a screenshot can show the queue mid-transfer.
  await tab.setRules({ delayPatchMs: 400 });
  const since = await tab.lastSeq();

  const { empty, eightPlusOne, twenty } = fixtures.uploads;
  await uploadFiles([empty, eightPlusOne, twenty]);
  await tab.waitFor(card('zwanzig.bin', '.uploading'));
  await tab.until(() => {
    const bar = [...document.querySelectorAll('article.upload-item.uploading [role=progressbar]')][0];
    return bar && Number(bar.getAttribute('aria-valuenow')) > 0;
  });
  // The running card below the batch box, with its bar, speed and estimate.
  await tab.scrollTo(card('zwanzig.bin'));
  await screenshot('upload-queue');
  await tab.until(() => document.querySelectorAll('article.upload-item.complete').length === 3, [], { timeout: 120_000 });
  await tab.setRules({ delayPatchMs: 0 });

  const log = (await tab.requests()).filter((entry) => entry.seq > since);
  const created = log
    .filter((entry) => entry.method === 'POST' && entry.url.endsWith('/api/v1/uploads'))
    .map((entry) => ({ name: JSON.parse(entry.body).name, ...(entry.reply ?? {}) }));
  const patchesOf = (id) => log.filter((entry) => entry.method === 'PATCH' && entry.url.endsWith(`/api/v1/uploads/${encodeURIComponent(id)}`));
  const eightId = created.find((c) => c.name === 'acht.bin')?.uploadId;
  assert.ok(eightId);
  assert.deepEqual(patchesOf(eightId).map((p) => p.headers['upload-offset']), ['0', String(chunkSize)]);
  const emptyId = created.find((c) => c.name === 'leer.bin')?.uploadId;
  assert.ok(emptyId);
  assert.equal(patchesOf(emptyId).length, 0);

  for (const path of [empty, eightPlusOne, twenty]) {
    const saved = await savedNameOf(basename(path));
    assert.equal(sha256File(inboxFileFor(saved)), sha256File(path), saved);
  }
  assert.equal(await tab.text(el('.upload-batch .batch-percent')), '100 %');
  await tab.click(button('Erledigte entfernen'));
  await tab.waitFor(el('.empty-note'));
});

test('pause resumes at the server offset; cancel removes the partial file', async () => {
  const { pauseMe, cancelMe } = fixtures.uploads;
  // Held-back chunks keep the upload running until the click has landed,
  // however slowly the engine is driven.
  await tab.setRules({ delayPatchMs: 2000 });
  let since = await tab.lastSeq();
  await uploadFiles([pauseMe]);
  const pauseId = await createdUploadId('pause.bin', since);
  await firstChunkDone(pauseId, since);
  await tab.click(button('Pausieren', card('pause.bin')));
  await tab.waitFor(card('pause.bin', '.paused'));
  assert.match(await tab.text(card('pause.bin')), /Pausiert – kann fortgesetzt werden/);

  const status = await tab.fetch(`/api/v1/uploads/${encodeURIComponent(pauseId)}`);
  assert.equal(status.status, 200);
  const serverOffset = JSON.parse(status.body).offset;
  assert.ok(serverOffset >= chunkSize);
  await tab.setRules({ delayPatchMs: 0 });

  // A chunk whose body had fully arrived before the pause still commits on
  // the server, so the offset may grow after the status read: the resumed
  // chunk must start where the server then stands, which its 200 proves.
  since = await tab.lastSeq();
  await tab.click(button('Fortsetzen', card('pause.bin')));
  const resumed = await tab.waitForRequest(chunkOf(pauseId), { since, done: true });
  const resumedOffset = Number(resumed.headers['upload-offset']);
  assert.equal(resumed.status, 200);
  assert.ok(resumedOffset >= serverOffset && resumedOffset % chunkSize === 0, String(resumedOffset));
  await tab.waitFor(card('pause.bin', '.complete'), 120_000);
  assert.equal(sha256File(inboxFileFor(await savedNameOf('pause.bin'))), sha256File(pauseMe));

  await tab.setRules({ delayPatchMs: 2000 });
  since = await tab.lastSeq();
  await uploadFiles([cancelMe]);
  const cancelId = await createdUploadId('abbruch.bin', since);
  await firstChunkDone(cancelId, since);
  const partFile = join(fixtures.inbox, '.mirn', `${cancelId}.part`);
  assert.ok(existsSync(partFile));
  since = await tab.lastSeq();
  await tab.click(button('Abbrechen', card('abbruch.bin')));
  await tab.waitForRequest({ method: 'DELETE', pathEnd: `/api/v1/uploads/${encodeURIComponent(cancelId)}` }, { since, done: true });
  await tab.waitFor(card('abbruch.bin', '.cancelled'));
  await tab.setRules({ delayPatchMs: 0 });
  // The service discards the partial file after its reply, once the
  // aborted chunk has let go of the upload.
  assert.ok(await eventually(() => !existsSync(partFile), 30_000), 'the partial file stayed');
});

test('an aborted chunk is retried', async () => {
  await tab.setRules({ failPatches: 1 });
  const since = await tab.lastSeq();
  await uploadFiles([fixtures.uploads.retryMe]);
  await tab.waitFor(card('wiederholt.bin', '.complete'), 60_000);
  const patches = (await tab.requests()).filter((entry) => entry.seq > since && entry.method === 'PATCH');
  assert.deepEqual(patches.map((p) => p.headers['upload-offset']), ['0', '0']);
  assert.ok(patches[0].failed && !patches[1].failed);
  assert.equal(sha256File(inboxFileFor(await savedNameOf('wiederholt.bin'))), sha256File(fixtures.uploads.retryMe));
});

test('a file above the limit fails with the server code', async () => {
  await uploadFiles([fixtures.uploads.tooLarge]);
  const failed = el('article.upload-item.failed[data-error-code="FILE_TOO_LARGE"]');
  await tab.waitFor(failed);
  assert.match(await tab.text(failed), /zu-gross\.bin/);
  await tab.click(button('Erledigte entfernen'));
});

// The timing line of the running card, once it shows a measured speed and
// a remaining time (measured) or both as not known (pending).
const timingShows = (name, kind, timeout) =>
  tab.until(
    (n, k) => {
      const text = [...document.querySelectorAll('article.upload-item.uploading')]
        .find((e) => e.innerText.includes(n))
        ?.querySelector('.upload-timing')?.innerText;
      if (!text) return null;
      const measured = /Geschwindigkeit \d/.test(text) && /(Noch etwa|Ungefähre Restzeit) (\d|<)/.test(text);
      const pending = text.includes('Geschwindigkeit wird ermittelt') && text.includes('Restzeit wird ermittelt');
      return (k === 'measured' ? measured : pending) ? text : null;
    },
    [name, kind],
    { timeout, what: `${kind} timing on ${name}` },
  );

test('a stalled upload shows speed and remaining time as not known until its bytes move again', async () => {
  const { stallMe } = fixtures.uploads;
  await tab.click(button('Zum PC hochladen'));
  // Slow enough that the upload outlasts the stall by far.
  subnet.limitBrowserSending('8mbit');
  try {
    await uploadFiles([stallMe]);
    await timingShows('stau.bin', 'measured', 30_000);
    subnet.dropServiceTraffic();
    try {
      const bar = el('[role=progressbar]', undefined, card('stau.bin'));
      await timingShows('stau.bin', 'pending', 20_000);
      await tab.scrollTo(card('stau.bin'));
      const stalledAt = await tab.attribute(bar, 'aria-valuenow');
      await screenshot('upload-stalled');
      assert.equal(await tab.attribute(bar, 'aria-valuenow'), stalledAt, 'bytes moved while every packet was dropped');
    } finally {
      subnet.passServiceTraffic();
    }
    await timingShows('stau.bin', 'measured', 60_000);
    await tab.scrollTo(card('stau.bin'));
    await screenshot('upload-after-stall');
  } finally {
    subnet.limitBrowserSending(null);
  }
  await tab.waitFor(card('stau.bin', '.complete'), 120_000);
  assert.equal(sha256File(inboxFileFor(await savedNameOf('stau.bin'))), sha256File(stallMe));
  await tab.click(button('Erledigte entfernen'));
  await tab.until(() => ![...document.querySelectorAll('article.upload-item')].some((e) => e.innerText.includes('stau.bin')));
});

test('session loss during a queue: login again, notice, queue restarts', async () => {
  const { lostA, lostB } = fixtures.uploads;
  await tab.setRules({ delayPatchMs: 300 });
  const since = await tab.lastSeq();
  await uploadFiles([lostA, lostB]);
  await firstChunkDone(await createdUploadId('verloren-a.bin', since), since);

  // Chunks are held while the service is away: the page gives a chunk only
  // a few seconds of retries, a restart may take longer on a loaded machine,
  // and the case is about the new service refusing the old session.
  await tab.setRules({ holdPatches: true, delayPatchMs: 0 });
  await service.stop();
  info = await service.start(fixtures.settingsFile, `${serviceAddress}/24`, port);
  await tab.releaseChunks();
  await tab.waitFor(el('.login-card'), 60_000);

  await login(info.accessCode, 'Testtelefon');
  await tab.waitFor(el('.mobile-shell'));
  await tab.click(button('Zum PC hochladen'));
  const notice = el('.upload-session-notice');
  assert.match(await tab.text(notice), /Die Sitzung wurde unterbrochen\./);
  await tab.waitFor(card('verloren-b.bin', '.complete'), 120_000);
  await tab.waitFor(card('verloren-a.bin', '.complete'), 120_000);
  for (const path of [lostA, lostB]) {
    assert.equal(sha256File(inboxFileFor(await savedNameOf(basename(path)))), sha256File(path));
  }
  await tab.click(button('Ausblenden', notice));
  assert.equal(await tab.count(notice), 0);
});

test('"Trennen" ends the session on the server', async () => {
  await tab.click(button('Trennen'));
  await tab.waitFor(el('.login-card'));
  assert.equal(await tab.count(el('.error-box')), 0);
  assert.equal((await tab.fetch('/api/v1/session')).status, 401);
});

const pcUnreachable =
  'Der PC ist nicht erreichbar. Prüfe, ob der Dienst in MIRN auf dem PC noch läuft und ob dieses Gerät im selben WLAN ist.';
// What the engines themselves say when a request gets no answer.
const browserWords = /Failed to fetch|Load failed|NetworkError|Could not connect|network connection was lost/i;

test('a PC that is gone is named in German, never in the browser\'s words', async () => {
  await login(info.accessCode);
  await tab.waitFor(el('.folder-row', 'Fotos'));
  await service.stop();
  try {
    await tab.click(el('.folder-row', 'Fotos'));
    assert.equal(await tab.text(el('.error-box', undefined, el('.download-panel'))), pcUnreachable);
    assert.ok(await tab.visible(el('.folder-row', 'Fotos')), 'the last listing stays');
    await screenshot('pc-unreachable');
    assert.doesNotMatch(await tab.text(el('body')), browserWords);

    await tab.click(button('Trennen'));
    await tab.waitFor(el('.login-card'));
    assert.equal(await tab.text(el('.error-box')), `Lokal getrennt. Die Serverabmeldung konnte nicht bestätigt werden: ${pcUnreachable}`);

    await login(info.accessCode);
    await tab.until((text) => document.querySelector('.error-box')?.textContent === text, [pcUnreachable]);
    assert.doesNotMatch(await tab.text(el('body')), browserWords);
  } finally {
    info = await service.start(fixtures.settingsFile, `${serviceAddress}/24`, port);
  }
});

test('an upload-only share shows a single tab and opens on it', async () => {
  const uploadOnly = new TestService(process.env.MIRN_TEST_SERVER, subnet.service);
  const other = await uploadOnly.start(fixtures.uploadOnlySettings, `${serviceAddress}/24`, uploadOnlyPort);
  try {
    await tab.goto(other.url);
    await login(other.accessCode);
    await tab.waitFor(el('.upload-panel'));
    assert.deepEqual(await tab.texts(el('nav.tab-bar button')), ['Zum PC hochladen']);
    await tab.harvest();
  } finally {
    await uploadOnly.stop();
  }
});

test('no Content-Security-Policy violation and no page error during the run', async () => {
  await tab.harvest();
  assert.deepEqual(tab.csp, []);
  assert.deepEqual(tab.errors, []);
});
