// SPDX-License-Identifier: GPL-3.0-or-later
import { defineConfig } from 'vitest/config';
import { projectVersion } from './project_version.mjs';

export default defineConfig({
  // Relative asset paths: the window serves the page under app://localhost/, and the same build
  // opens from disk as well.
  base: './',
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  define: { __OT_VERSION__: JSON.stringify(projectVersion()) },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    cssCodeSplit: false,
    // WebKit knows module preloading; the polyfill would only add code.
    modulePreload: { polyfill: false },
    target: 'es2020',
    reportCompressedSize: false,
    rollupOptions: {
      output: { assetFileNames: 'assets/index-[hash][extname]' },
    },
  },
  server: { host: '127.0.0.1', port: 5173, strictPort: true },
  test: {
    include: ['tests/unit/**/*.test.ts'],
    environment: 'node',
  },
});
