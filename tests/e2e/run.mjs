// End-to-end tests of the phone page against the real service, across a
// real subnet made of network namespaces, in one engine:
//
//   node tests/e2e/run.mjs --server <build>/bin/mirn_test_server [--engine chromium|webkit] [--artifacts DIR]
//
// chromium is Debian's Chromium through playwright-core; webkit is
// WebKitGTK's MiniBrowser through WebKitWebDriver, which needs a display and
// a session bus (tests/desktop/run_gui.sh gives both). Exits 77 (skipped,
// for CTest) when not run as root, without the test server, or for webkit
// without a display.
import { existsSync } from 'node:fs';
import { parseArgs } from 'node:util';
import { miniBrowser, webDriver } from './webdriver.mjs';

const skipped = 77;
const { values } = parseArgs({
  options: { server: { type: 'string' }, artifacts: { type: 'string' }, engine: { type: 'string', default: 'chromium' } },
});

if (!['chromium', 'webkit'].includes(values.engine)) {
  console.error(`FAILED: unknown engine ${values.engine}; use chromium or webkit.`);
  process.exit(2);
}
if (process.getuid?.() !== 0) {
  console.log('SKIPPED: the phone page end-to-end tests need root to create network namespaces.');
  process.exit(skipped);
}
if (!values.server || !existsSync(values.server)) {
  console.log(`SKIPPED: mirn_test_server was not found at ${values.server ?? '(no --server given)'}.`);
  process.exit(skipped);
}
const needed = values.engine === 'chromium'
  ? [['/usr/bin/chromium', 'chromium']]
  : [[webDriver, 'webkit2gtk-driver'], [miniBrowser, 'libwebkit2gtk-4.1-0']];
for (const [path, pkg] of needed) {
  if (!existsSync(path)) {
    console.error(`FAILED: ${path} is missing; install the Debian package ${pkg}.`);
    process.exit(1);
  }
}
if (values.engine === 'webkit' && !process.env.DISPLAY) {
  console.log('SKIPPED: MiniBrowser needs a display; run under tests/desktop/run_gui.sh.');
  process.exit(skipped);
}

process.env.MIRN_TEST_SERVER = values.server;
process.env.MIRN_E2E_ARTIFACTS = values.artifacts ?? '';
process.env.MIRN_E2E_ENGINE = values.engine;
await import('./phone_page.test.mjs');
