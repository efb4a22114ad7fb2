import { defineConfig } from 'vitest/config';

// The packer embeds exactly what this build writes: index.html, one module
// script, one style sheet and the brand image. The output goes into the build
// tree that CMake names; a plain `npm run build` writes dist/.
// Date texts are tested against one fixed zone; the test workers inherit it.
process.env.TZ = 'Europe/Berlin';

const outDir = process.env.MIRN_DESKTOP_OUT_DIR ?? 'dist';

export default defineConfig({
  publicDir: false,
  oxc: {
    jsx: { runtime: 'automatic', importSource: 'preact' },
  },
  build: {
    outDir,
    emptyOutDir: true,
    assetsDir: 'assets',
    // The brand image stays a file of its own, as the asset table expects.
    assetsInlineLimit: 0,
    // The window's policy allows scripts from 'self' plus one registered
    // hash; a preload polyfill would be an inline script.
    modulePreload: { polyfill: false },
    sourcemap: false,
    target: 'es2020',
    rollupOptions: {
      output: { inlineDynamicImports: true },
    },
  },
  test: {
    environment: 'node',
    include: ['src/**/*.test.{ts,tsx}'],
  },
});
