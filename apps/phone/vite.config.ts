import { defineConfig } from 'vitest/config';

// The packer embeds exactly what this build writes: index.html, one module
// script, one style sheet and the icon. The output goes into the build tree
// that CMake names; a plain `npm run build` writes dist/.
const outDir = process.env.MIRN_PHONE_OUT_DIR ?? 'dist';

export default defineConfig({
  publicDir: false,
  oxc: {
    jsx: { runtime: 'automatic', importSource: 'preact' },
  },
  build: {
    outDir,
    emptyOutDir: true,
    assetsDir: 'assets',
    // The icon must stay a file of its own: the page's CSP allows images
    // from 'self', and the table is meant to hold it.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
    target: 'es2020',
  },
  test: {
    environment: 'node',
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
  },
});
