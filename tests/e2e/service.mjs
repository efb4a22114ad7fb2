// Starts mirn_test_server inside the service namespace and reads its
// start line: {"url","accessCode","serviceId"}; later lines are events.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';

export class TestService {
  constructor(binary, namespace) {
    this.binary = binary;
    this.namespace = namespace;
    this.process = null;
    this.events = [];
  }

  async start(settingsPath, address, port) {
    const args = ['netns', 'exec', this.namespace, this.binary, '--settings', settingsPath, '--address', address, '--port', String(port)];
    const child = spawn('ip', args, { stdio: ['pipe', 'pipe', 'inherit'] });
    this.process = child;
    const lines = createInterface({ input: child.stdout });
    const first = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('mirn_test_server printed no start line within 30 s')), 30_000);
      child.once('exit', (code) => {
        clearTimeout(timer);
        reject(new Error(`mirn_test_server ended early with ${code}`));
      });
      lines.once('line', (line) => {
        clearTimeout(timer);
        resolve(line);
      });
    });
    lines.on('line', (line) => {
      try {
        this.events.push(JSON.parse(line));
      } catch {
        this.events.push({ unparsed: line });
      }
    });
    this.info = JSON.parse(first);
    return this.info;
  }

  async stop() {
    const child = this.process;
    // A service that died of a signal has no exit code, only a signal code.
    if (!child || child.exitCode !== null || child.signalCode !== null) return;
    const ended = new Promise((resolve) => child.once('exit', resolve));
    child.kill('SIGTERM');
    const timer = setTimeout(() => child.kill('SIGKILL'), 10_000);
    await ended;
    clearTimeout(timer);
    this.process = null;
  }
}
