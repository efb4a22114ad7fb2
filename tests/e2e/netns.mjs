// Two network namespaces joined by a veth pair make the browser a second
// host on the service's subnet; a third one, routed through the service's
// namespace from another subnet, stands for a host the service must refuse.
import { execFileSync, spawn } from 'node:child_process';

const ip = (...args) => execFileSync('ip', args, { stdio: ['ignore', 'pipe', 'pipe'] }).toString();

export const serviceAddress = '10.77.0.1';
export const browserAddress = '10.77.0.2';
const outsiderGateway = '10.78.0.1';
const outsiderAddress = '10.78.0.2';

export class Subnet {
  constructor(tag) {
    this.service = `mirn-srv-${tag}`;
    this.browser = `mirn-web-${tag}`;
    this.outsider = `mirn-out-${tag}`;
    this.links = [`mv${tag}a`, `mv${tag}b`, `mv${tag}c`, `mv${tag}d`];
  }

  create() {
    const [srvWeb, webSrv, srvOut, outSrv] = this.links;
    for (const ns of [this.service, this.browser, this.outsider]) {
      ip('netns', 'add', ns);
      ip('-n', ns, 'link', 'set', 'lo', 'up');
    }
    ip('link', 'add', srvWeb, 'netns', this.service, 'type', 'veth', 'peer', 'name', webSrv, 'netns', this.browser);
    ip('link', 'add', srvOut, 'netns', this.service, 'type', 'veth', 'peer', 'name', outSrv, 'netns', this.outsider);
    ip('-n', this.service, 'addr', 'add', `${serviceAddress}/24`, 'dev', srvWeb);
    ip('-n', this.browser, 'addr', 'add', `${browserAddress}/24`, 'dev', webSrv);
    ip('-n', this.service, 'addr', 'add', `${outsiderGateway}/24`, 'dev', srvOut);
    ip('-n', this.outsider, 'addr', 'add', `${outsiderAddress}/24`, 'dev', outSrv);
    for (const [ns, dev] of [[this.service, srvWeb], [this.browser, webSrv], [this.service, srvOut], [this.outsider, outSrv]]) {
      ip('-n', ns, 'link', 'set', dev, 'up');
    }
    ip('-n', this.outsider, 'route', 'add', '10.77.0.0/24', 'via', outsiderGateway);
  }

  // Every packet between the browser and the service is dropped on the
  // browser's side, as when a phone leaves the WLAN's reach with its
  // connections open; the browser's own loopback (its driver) is untouched.
  dropServiceTraffic() {
    this.#serviceRules('-I');
  }

  passServiceTraffic() {
    this.#serviceRules('-D');
  }

  #serviceRules(action) {
    const iptables = (...args) => execFileSync('ip', ['netns', 'exec', this.browser, 'iptables', ...args], { stdio: 'pipe' });
    iptables(action, 'INPUT', '-s', serviceAddress, '-j', 'DROP');
    iptables(action, 'OUTPUT', '-d', serviceAddress, '-j', 'DROP');
  }

  // Caps what the browser sends (a rate as tc writes it, "8mbit"), so that
  // an upload lasts long enough to be watched; null lifts the cap.
  limitBrowserSending(rate) {
    const device = this.links[1];
    if (rate === null) {
      execFileSync('ip', ['netns', 'exec', this.browser, 'tc', 'qdisc', 'del', 'dev', device, 'root'], { stdio: 'pipe' });
      return;
    }
    execFileSync('ip', ['netns', 'exec', this.browser, 'tc', 'qdisc', 'replace', 'dev', device, 'root', 'tbf', 'rate', rate, 'burst', '32kbit', 'latency', '400ms'], { stdio: 'pipe' });
  }

  // Deleting a namespace removes its end of every veth pair, and so the pair.
  remove() {
    for (const ns of [this.service, this.browser, this.outsider]) {
      try {
        ip('netns', 'delete', ns);
      } catch {
        // Not created, or already gone.
      }
    }
  }
}

// Proves that the outsider's packets do reach the service's address, so that
// a refusal seen later is the service's own and not a broken route.
export async function outsiderCanConnect(subnet, port) {
  const listener = spawn('ip', ['netns', 'exec', subnet.service, process.execPath, '-e',
    `require('net').createServer((s) => s.end('ok')).listen(${port}, '${serviceAddress}', () => console.log('up'))`],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  try {
    await new Promise((resolve, reject) => {
      listener.stdout.once('data', resolve);
      listener.once('exit', () => reject(new Error('probe listener did not start')));
    });
    const reply = execFileSync('ip', ['netns', 'exec', subnet.outsider, process.execPath, '-e',
      `require('net').connect(${port}, '${serviceAddress}').on('data', (d) => { process.stdout.write(d); process.exit(0); }).on('error', () => process.exit(1))`],
      { timeout: 10_000 }).toString();
    return reply === 'ok';
  } finally {
    listener.kill();
  }
}
