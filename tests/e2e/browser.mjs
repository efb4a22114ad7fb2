// Chromium from Debian, driven by playwright-core, started inside the
// browser's namespace through a small wrapper around `ip netns exec`.
import { chmodSync, mkdtempSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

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

export async function launchInNamespace(namespace, workDir) {
  const wrapper = join(workDir, 'chromium-in-netns.sh');
  writeFileSync(wrapper, `#!/bin/sh\nexec ip netns exec ${namespace} /usr/bin/chromium "$@"\n`);
  chmodSync(wrapper, 0o755);
  // Inside the run's own folder, so that it goes with it.
  const userDataDir = mkdtempSync(join(workDir, 'chromium-'));
  return chromium.launchPersistentContext(userDataDir, {
    executablePath: wrapper,
    headless: true,
    args: chromiumArgs,
    viewport: { width: 390, height: 844 },
    acceptDownloads: true,
    locale: 'de-DE',
  });
}
