// The phone page's own speed: Chromium on the phone's side of the browser
// suite's namespace subnet uploads and downloads one file through the real
// page, and curl does the same over the same veth pair. Run by hand, as
// root, on an otherwise idle machine (see bench/README.md):
//
//   node bench/page/page_bench.mjs build/release/bin/mirn_test_server [rounds]
//
// MIRN_BENCH_FILE_MIB sets the file size (default 512), MIRN_BENCH_DIR the
// folder that holds share, inbox and downloads (default /tmp).
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { closeSync, existsSync, mkdirSync, mkdtempSync, openSync, readSync, rmSync, unlinkSync, writeFileSync, writeSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { ChromiumTab } from '../../tests/e2e/browser.mjs';
import { chunkSize, MiB, settings } from '../../tests/e2e/fixtures.mjs';
import { serviceAddress, Subnet } from '../../tests/e2e/netns.mjs';
import { TestService } from '../../tests/e2e/service.mjs';
import { el } from '../../tests/e2e/tab.mjs';

const [binaryArg, roundsArg] = process.argv.slice(2);
if (!binaryArg || !existsSync(binaryArg)) {
  console.error('usage: page_bench.mjs <mirn_test_server> [rounds]');
  process.exit(2);
}
if (process.getuid?.() !== 0) {
  console.error('page_bench.mjs needs root to create network namespaces');
  process.exit(2);
}
const rounds = Number(roundsArg ?? 5);
const fileBytes = Number(process.env.MIRN_BENCH_FILE_MIB ?? 512) * MiB;
const port = 18865;

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const mibPerSecond = (seconds) => fileBytes / MiB / seconds;

// Writes the file in pieces, so that no 512 MiB buffer is held.
function writeRandomFile(path, size) {
  const fd = openSync(path, 'w');
  try {
    for (let written = 0; written < size; written += MiB) writeSync(fd, randomBytes(Math.min(MiB, size - written)));
  } finally {
    closeSync(fd);
  }
}

// The file cut into the chunks the page sends, for curl to send the same.
function splitIntoChunks(path, dir, size) {
  mkdirSync(dir);
  const fd = openSync(path, 'r');
  const buffer = Buffer.alloc(chunkSize);
  const chunks = [];
  try {
    for (let offset = 0; offset < size; offset += chunkSize) {
      const length = readSync(fd, buffer, 0, Math.min(chunkSize, size - offset), offset);
      const chunk = join(dir, String(chunks.length).padStart(4, '0'));
      writeFileSync(chunk, buffer.subarray(0, length));
      chunks.push({ path: chunk, offset });
    }
  } finally {
    closeSync(fd);
  }
  return chunks;
}

// curl on the phone's side; -w prints each transfer's own time, which
// leaves out curl's start-up, as a browser has none per request.
function curl(namespace, args) {
  return new Promise((resolvePromise, reject) => {
    const child = spawn('ip', ['netns', 'exec', namespace, 'curl', '-sS', '--fail-with-body', ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
    const out = [];
    const err = [];
    child.stdout.on('data', (part) => out.push(part));
    child.stderr.on('data', (part) => err.push(part));
    child.once('exit', (code) => {
      if (code === 0) resolvePromise(Buffer.concat(out).toString());
      else reject(new Error(`curl failed with ${code}: ${Buffer.concat(err).toString()}${Buffer.concat(out).toString()}`));
    });
  });
}

const timeMarker = '\n@time=';
const timed = (output) => {
  const parts = output.split(timeMarker);
  const seconds = parts.slice(1).reduce((sum, part) => sum + Number.parseFloat(part), 0);
  return { body: parts[0], seconds };
};

class CurlPhone {
  constructor(namespace, baseUrl, workDir) {
    this.namespace = namespace;
    this.baseUrl = baseUrl;
    this.jar = join(workDir, 'curl-cookies.txt');
    this.common = ['-b', this.jar, '-c', this.jar, '-H', `Origin: ${baseUrl}`];
  }

  async login(code) {
    await curl(this.namespace, [...this.common, '-H', 'Content-Type: application/json', '--data-binary', JSON.stringify({ code }), `${this.baseUrl}/api/v1/auth`]);
    const session = JSON.parse(await curl(this.namespace, [...this.common, `${this.baseUrl}/api/v1/session`]));
    this.csrf = ['-H', `X-MIRN-CSRF: ${session.csrfToken}`];
  }

  async download(sharePath, target) {
    const url = `${this.baseUrl}/api/v1/download?path=${encodeURIComponent(sharePath)}`;
    const output = await curl(this.namespace, [...this.common, '-o', target, '-w', `${timeMarker}%{time_total}`, url]);
    return timed(output).seconds;
  }

  // create, the chunks one after another on one connection, complete.
  async upload(name, size, chunks) {
    const create = timed(
      await curl(this.namespace, [
        ...this.common, ...this.csrf, '-H', 'Content-Type: application/json', '-w', `${timeMarker}%{time_total}`,
        '--data-binary', JSON.stringify({ name, size, lastModified: Date.now(), clientToken: randomBytes(16).toString('hex') }),
        `${this.baseUrl}/api/v1/uploads`,
      ]),
    );
    const { uploadId } = JSON.parse(create.body);
    const target = `${this.baseUrl}/api/v1/uploads/${encodeURIComponent(uploadId)}`;
    const chunkArgs = chunks.flatMap((chunk, index) => [
      ...(index > 0 ? ['--next'] : []),
      // No Expect: 100-continue, which browsers never send: curl would wait for the interim reply.
      ...this.common, ...this.csrf, '-X', 'PATCH', '-H', 'Expect:', '-o', '/dev/null', '-w', `${timeMarker}%{time_total}`,
      '-H', 'Content-Type: application/offset+octet-stream', '-H', `Upload-Offset: ${chunk.offset}`,
      '--data-binary', `@${chunk.path}`, target,
    ]);
    const sent = timed(await curl(this.namespace, chunkArgs));
    this.inChunks = sent.seconds;
    const complete = timed(await curl(this.namespace, [...this.common, ...this.csrf, '-X', 'POST', '-w', `${timeMarker}%{time_total}`, `${target}/complete`]));
    return { seconds: create.seconds + sent.seconds + complete.seconds, savedName: JSON.parse(complete.body).name, inChunks: sent.seconds };
  }
}

// The page's upload, timed inside the page from the create request's start
// to the completion's reply.
async function pageUpload(tab, source, name) {
  const since = await tab.lastSeq();
  await tab.setFiles(el('input.file-picker'), [source]);
  await tab.waitFor(el('article.upload-item.complete', name), 600_000);
  const log = (await tab.requests()).filter((entry) => entry.seq > since);
  const create = log.find((entry) => entry.method === 'POST' && entry.url.endsWith('/api/v1/uploads'));
  const complete = log.find((entry) => entry.method === 'POST' && entry.url.endsWith('/complete') && entry.status === 200);
  await tab.click(el('button', 'Erledigte entfernen'));
  const chunks = log.filter((entry) => entry.method === 'PATCH');
  const inChunks = chunks.reduce((sum, entry) => sum + entry.endedAt - entry.startedAt, 0) / 1000;
  const seconds = (complete.endedAt - create.startedAt) / 1000;
  return { seconds, savedName: complete.reply.name, inChunks };
}

// The same protocol as a bare loop of requests in the same browser, from
// a file input of the bench's own: what the browser itself allows, so that
// the page's share of the gap to curl shows.
async function bareUpload(tab, source, name) {
  await tab.run(() => {
    if (document.getElementById('bench-file')) return;
    const input = Object.assign(document.createElement('input'), { type: 'file', id: 'bench-file', hidden: true });
    document.body.append(input);
  });
  await tab.setFiles(el('#bench-file'), [source]);
  return tab.run(async (uploadName, size) => {
    const file = document.getElementById('bench-file').files[0];
    const { csrfToken } = await (await fetch('/api/v1/session')).json();
    const token = Array.from(crypto.getRandomValues(new Uint32Array(4)), (w) => w.toString(16).padStart(8, '0')).join('');
    const begin = performance.now();
    const created = await fetch('/api/v1/uploads', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-MIRN-CSRF': csrfToken },
      body: JSON.stringify({ name: uploadName, size: file.size, lastModified: file.lastModified, clientToken: token }),
    });
    const status = await created.json();
    const target = `/api/v1/uploads/${encodeURIComponent(status.uploadId)}`;
    let offset = status.offset;
    let inChunks = 0;
    while (offset < file.size) {
      const slice = file.slice(offset, Math.min(file.size, offset + size));
      const started = performance.now();
      offset = await new Promise((resolve, reject) => {
        const request = new XMLHttpRequest();
        request.open('PATCH', target);
        request.setRequestHeader('Content-Type', 'application/offset+octet-stream');
        request.setRequestHeader('Upload-Offset', String(offset));
        request.setRequestHeader('X-MIRN-CSRF', csrfToken);
        request.upload.onprogress = () => {};
        request.onload = () => (request.status === 200 ? resolve(Number(request.getResponseHeader('Upload-Offset'))) : reject(new Error(request.responseText)));
        request.onerror = () => reject(new Error('network error'));
        request.send(slice);
      });
      inChunks += performance.now() - started;
    }
    const completed = await fetch(`${target}/complete`, { method: 'POST', headers: { 'X-MIRN-CSRF': csrfToken } });
    const { name: savedName } = await completed.json();
    return { seconds: (performance.now() - begin) / 1000, savedName, inChunks: inChunks / 1000 };
  }, name, chunkSize);
}

// The page's download: from the tap on the link until the browser has
// the whole file.
async function pageDownload(tab, name) {
  const link = el('a.file-download-row', name);
  await tab.waitFor(link);
  const started = tab.page.waitForEvent('download');
  const handle = await tab.elementOf(link);
  const begin = performance.now();
  await handle.click();
  const download = await started;
  const path = await download.path();
  const seconds = (performance.now() - begin) / 1000;
  if (!path) throw new Error(`the download failed: ${await download.failure()}`);
  await download.delete();
  return seconds;
}

const work = mkdtempSync(join(resolve(process.env.MIRN_BENCH_DIR ?? '/tmp'), 'mirn-page-bench-'));
const subnet = new Subnet(`b${process.pid % 10000}`);
let service;
let tab;
try {
  const share = join(work, 'share');
  const inbox = join(work, 'inbox');
  mkdirSync(share);
  mkdirSync(inbox);
  const name = 'gross.bin';
  const source = join(share, name);
  writeRandomFile(source, fileBytes);
  const chunks = splitIntoChunks(source, join(work, 'chunks'), fileBytes);
  const settingsFile = join(work, 'settings.json');
  writeFileSync(settingsFile, JSON.stringify(settings(share, inbox, { maxUpload: fileBytes, maxInbox: 4 * fileBytes })));

  subnet.remove();
  subnet.create();
  service = new TestService(binaryArg, subnet.service);
  const info = await service.start(settingsFile, `${serviceAddress}/24`, port);
  const baseUrl = info.url.replace(/\/+$/, '');

  tab = await ChromiumTab.launch(subnet.browser, work);
  await tab.goto(info.url);
  await tab.fill(el('input[name="code"]'), info.accessCode);
  await tab.click(el('button', 'Verbinden'));
  await tab.waitFor(el('.mobile-shell'));
  const phone = new CurlPhone(subnet.browser, baseUrl, work);
  await phone.login(info.accessCode);

  const runs = { pageDown: [], curlDown: [], pageUp: [], curlUp: [], bareUp: [] };
  const curlTarget = join(work, 'curl-download.bin');
  const downloads = {
    page: async () => pageDownload(tab, name),
    curl: async () => {
      const seconds = await phone.download(name, curlTarget);
      unlinkSync(curlTarget);
      return seconds;
    },
  };
  const uploads = {
    page: async () => pageUpload(tab, source, name),
    curl: async () => phone.upload(name, fileBytes, chunks),
    bare: async () => bareUpload(tab, source, name),
  };
  const uploadTab = el('button', 'Zum PC hochladen');
  const downloadTab = el('button', 'Vom PC herunterladen');

  // One untimed pass of each, then the rounds, alternating who goes first.
  for (let round = 0; round <= rounds; round += 1) {
    const order = round % 2 === 0 ? ['page', 'curl'] : ['curl', 'page'];
    const line = {};
    await tab.click(downloadTab);
    for (const who of order) line[`${who}Down`] = await downloads[who]();
    await tab.click(uploadTab);
    for (const who of [...order, 'bare']) {
      const { seconds, savedName, inChunks } = await uploads[who]();
      unlinkSync(join(inbox, savedName));
      line[`${who}Up`] = seconds;
      line[`${who}UpChunks`] = inChunks;
    }
    if (round === 0) continue;
    for (const key of Object.keys(runs)) runs[key].push(line[key]);
    console.log(
      `round ${round}: download page ${mibPerSecond(line.pageDown).toFixed(0)} MiB/s, curl ${mibPerSecond(line.curlDown).toFixed(0)} MiB/s;` +
        ` upload page ${mibPerSecond(line.pageUp).toFixed(0)} MiB/s, curl ${mibPerSecond(line.curlUp).toFixed(0)} MiB/s` +
        `, bare requests in the browser ${mibPerSecond(line.bareUp).toFixed(0)} MiB/s` +
        ` (in chunk requests: page ${line.pageUpChunks.toFixed(2)} s of ${line.pageUp.toFixed(2)} s, bare ${line.bareUpChunks.toFixed(2)} s of ${line.bareUp.toFixed(2)} s, curl ${line.curlUpChunks.toFixed(2)} s of ${line.curlUp.toFixed(2)} s)`,
    );
  }
  const [pageDown, curlDown, pageUp, curlUp, bareUp] = [runs.pageDown, runs.curlDown, runs.pageUp, runs.curlUp, runs.bareUp].map(median);
  console.log(`medians of ${rounds} rounds, ${fileBytes / MiB} MiB:`);
  console.log(`  download: page ${mibPerSecond(pageDown).toFixed(0)} MiB/s, curl ${mibPerSecond(curlDown).toFixed(0)} MiB/s, page / curl ${(curlDown / pageDown).toFixed(2)} (target >= 0.90)`);
  console.log(`  upload:   page ${mibPerSecond(pageUp).toFixed(0)} MiB/s, curl ${mibPerSecond(curlUp).toFixed(0)} MiB/s, page / curl ${(curlUp / pageUp).toFixed(2)} (target >= 0.80)`);
  console.log(`  upload, bare requests in the same browser: ${mibPerSecond(bareUp).toFixed(0)} MiB/s, bare / curl ${(curlUp / bareUp).toFixed(2)}, page / bare ${(bareUp / pageUp).toFixed(2)}`);
} finally {
  await tab?.close().catch(() => {});
  await service?.stop().catch(() => {});
  subnet.remove();
  rmSync(work, { recursive: true, force: true });
}
