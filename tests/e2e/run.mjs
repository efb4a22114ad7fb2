// End-to-end tests of the phone page against the real service, across a
// real subnet made of network namespaces, in one engine:
//
//   node tests/e2e/run.mjs --server <build>/bin/mirn_test_server [--engine chromium|firefox|webkit]
//        [--cases page|narrow] [--artifacts DIR]
//
// chromium is Debian's Chromium through playwright-core; firefox is Debian's
// Firefox ESR through puppeteer-core over WebDriver BiDi; webkit is
// WebKitGTK's MiniBrowser through WebKitWebDriver, which needs a display and
// a session bus (tests/desktop/run_gui.sh gives both). The cases are the
// page's whole journey (page, in chromium and webkit) or the narrow phone
// and the keyboard (narrow, in all three). Exits 77 (skipped, for CTest)
// when not run as root, without the test server, or for webkit without a
// display.
import { existsSync } from 'node:fs';
import { parseArgs } from 'node:util';
import { firefox } from './firefox.mjs';
import { miniBrowser, webDriver } from './webdriver.mjs';

const skipped = 77;
const { values } = parseArgs({
  options: {
    server: { type: 'string' },
    artifacts: { type: 'string' },
    engine: { type: 'string', default: 'chromium' },
    cases: { type: 'string', default: 'page' },
  },
});

const caseFiles = { page: './phone_page.test.mjs', narrow: './narrow_phone.test.mjs' };
const enginesOf = { page: ['chromium', 'webkit'], narrow: ['chromium', 'firefox', 'webkit'] };
if (!caseFiles[values.cases]) {
  console.error(`FAILED: unknown cases ${values.cases}; use page or narrow.`);
  process.exit(2);
}
if (!enginesOf[values.cases].includes(values.engine)) {
  console.error(`FAILED: the ${values.cases} cases run in ${enginesOf[values.cases].join(' or ')}, not in ${values.engine}.`);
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
const needed = {
  chromium: [['/usr/bin/chromium', 'chromium']],
  firefox: [[firefox, 'firefox-esr']],
  webkit: [[webDriver, 'webkit2gtk-driver'], [miniBrowser, 'libwebkit2gtk-4.1-0']],
}[values.engine];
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
await import(caseFiles[values.cases]);
