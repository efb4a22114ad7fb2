// End-to-end tests of the phone page in Debian's Chromium against the real
// service, across a real subnet made of network namespaces.
//
//   node tests/e2e/run.mjs --server <build>/bin/mirn_test_server [--artifacts DIR]
//
// Exits 77 (skipped, for CTest) when not run as root or when the test
// server has not been built.
import { existsSync } from 'node:fs';
import { parseArgs } from 'node:util';

const skipped = 77;
const { values } = parseArgs({ options: { server: { type: 'string' }, artifacts: { type: 'string' } } });

if (process.getuid?.() !== 0) {
  console.log('SKIPPED: the phone page end-to-end tests need root to create network namespaces.');
  process.exit(skipped);
}
if (!values.server || !existsSync(values.server)) {
  console.log(`SKIPPED: mirn_test_server was not found at ${values.server ?? '(no --server given)'}.`);
  process.exit(skipped);
}
if (!existsSync('/usr/bin/chromium')) {
  console.error('FAILED: /usr/bin/chromium is missing; install the Debian package chromium.');
  process.exit(1);
}

process.env.MIRN_TEST_SERVER = values.server;
process.env.MIRN_E2E_ARTIFACTS = values.artifacts ?? '';
await import('./phone_page.test.mjs');
