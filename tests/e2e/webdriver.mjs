// A small W3C WebDriver client for WebKitWebDriver driving WebKitGTK's
// MiniBrowser inside the browser's namespace.
//
// The driver talks to the browser over the namespace's own loopback, so it
// runs inside the namespace too; the tests reach its HTTP port through a
// relay on a Unix socket, which, unlike a TCP port, is visible from every
// namespace.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { request } from 'node:http';
import { join } from 'node:path';

export const miniBrowser = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
export const webDriver = '/usr/bin/WebKitWebDriver';
const driverPort = 4444;

// Ends the started processes, the last one first: a term, and a kill after 5 s.
export async function endProcesses(processes) {
  for (const child of [...processes].reverse()) {
    if (child.exitCode !== null || child.signalCode !== null) continue;
    const ended = new Promise((resolve) => child.once('exit', resolve));
    child.kill('SIGTERM');
    const timer = setTimeout(() => child.kill('SIGKILL'), 5_000);
    await ended;
    clearTimeout(timer);
  }
}

export class WebDriverError extends Error {
  constructor(error, message) {
    super(`${error}: ${message}`);
    this.error = error;
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Forwards every connection on the Unix socket to the driver's port.
export const relaySource = (socketPath, port) => `
  const net = require('net');
  net.createServer((client) => {
    const upstream = net.connect(${port}, '127.0.0.1');
    client.pipe(upstream).pipe(client);
    const drop = () => { client.destroy(); upstream.destroy(); };
    client.on('error', drop); upstream.on('error', drop);
  }).listen(${JSON.stringify(socketPath)}, () => console.log('up'));`;

export class WebDriverSession {
  constructor(socketPath) {
    this.socketPath = socketPath;
    this.sessionId = null;
    this.processes = [];
    this.output = [];
  }

  // Starts driver and relay in `namespace`, then a session on MiniBrowser.
  static async start(namespace, workDir, { binary = miniBrowser, browserArgs = [], env = process.env } = {}) {
    const session = new WebDriverSession(join(workDir, 'webdriver.sock'));
    try {
      const driver = spawn('ip', ['netns', 'exec', namespace, webDriver, `--port=${driverPort}`], {
        env,
        stdio: ['ignore', 'pipe', 'pipe'],
      });
      session.processes.push(driver);
      for (const stream of [driver.stdout, driver.stderr]) {
        stream.setEncoding('utf8');
        stream.on('data', (text) => session.output.push(text));
      }
      const relay = spawn('ip', ['netns', 'exec', namespace, process.execPath, '-e', relaySource(session.socketPath, driverPort)], {
        stdio: ['ignore', 'pipe', 'inherit'],
      });
      session.processes.push(relay);
      await new Promise((resolve, reject) => {
        relay.stdout.once('data', resolve);
        relay.once('exit', () => reject(new Error('the WebDriver relay did not start')));
      });
      await session.untilReady();
      const capabilities = { 'webkitgtk:browserOptions': { binary, args: ['--automation', ...browserArgs] } };
      const answer = await session.call('POST', '/session', { capabilities: { alwaysMatch: capabilities } });
      session.sessionId = answer.sessionId;
      return session;
    } catch (error) {
      await session.quit();
      throw error;
    }
  }

  async untilReady() {
    for (let tries = 0; tries < 300; tries += 1) {
      if (existsSync(this.socketPath)) {
        const ready = await this.call('GET', '/status').then((value) => value?.ready, () => false);
        if (ready) return;
      }
      await sleep(100);
    }
    throw new Error(`WebKitWebDriver did not become ready: ${this.output.join('')}`);
  }

  call(method, path, body) {
    const data = body === undefined ? undefined : Buffer.from(JSON.stringify(body));
    return new Promise((resolve, reject) => {
      const outgoing = request(
        {
          socketPath: this.socketPath,
          path,
          method,
          headers: data ? { 'Content-Type': 'application/json', 'Content-Length': data.length } : {},
        },
        (incoming) => {
          const parts = [];
          incoming.on('data', (part) => parts.push(part));
          incoming.on('end', () => {
            let value = {};
            try {
              value = JSON.parse(Buffer.concat(parts).toString() || '{}').value ?? null;
            } catch {
              value = { error: 'unreadable answer', message: Buffer.concat(parts).toString() };
            }
            if (incoming.statusCode >= 200 && incoming.statusCode < 300) resolve(value);
            else reject(new WebDriverError(value?.error ?? String(incoming.statusCode), value?.message ?? ''));
          });
        },
      );
      outgoing.on('error', reject);
      outgoing.end(data);
    });
  }

  command(method, path, body) {
    return this.call(method, `/session/${this.sessionId}${path}`, body);
  }

  // Runs `source` (a function body) and resolves with what its promise or
  // return value gives; a thrown error comes back as a rejection.
  async run(source, args = []) {
    const wrapped = `const done = arguments[arguments.length - 1];
      Promise.resolve().then(() => (async function () { ${source} }).apply(null, Array.from(arguments).slice(0, -1)))
        .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error: String(error && error.stack || error) }));`;
    const answer = await this.command('POST', '/execute/async', { script: wrapped, args });
    if (!answer?.ok) throw new Error(`script failed in the page: ${answer?.error}`);
    return answer.value;
  }

  async quit() {
    if (this.sessionId) {
      await this.command('DELETE', '').catch(() => {});
      this.sessionId = null;
    }
    await endProcesses(this.processes);
    this.processes = [];
  }
}
