import { createHash } from 'node:crypto';
import { basename } from 'node:path';
import react from '@vitejs/plugin-react';
import { defineConfig } from 'vitest/config';

// The page fetches the published version text at Finish. The address is fixed
// at build time; the default is the demo server of scripts/run.
const versionUrl = process.env.VERSION_URL || 'http://127.0.0.1:47831/app/version.txt';

// Local class names carry their component's name, so the built style sheet
// shows which component a rule belongs to (and its order can be checked).
function scopedName(local: string, file: string): string {
  const component = basename(file).split('.')[0];
  const hash = createHash('sha256').update(`${file}:${local}`).digest('base64url').slice(0, 5);
  return `${component}_${local}_${hash}`;
}

export default defineConfig({
  plugins: [react()],
  define: {
    __VERSION_URL__: JSON.stringify(versionUrl),
  },
  css: {
    modules: {
      generateScopedName: scopedName,
    },
  },
  build: {
    // The program embeds dist/ whole: the shell, one script, one style sheet
    // and the background picture, nothing else.
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    cssCodeSplit: false,
    sourcemap: false,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    rolldownOptions: {
      // One style sheet for the one script, named like it.
      output: { assetFileNames: 'assets/index-[hash][extname]' },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['tests/components/**/*.test.{ts,tsx}'],
    setupFiles: ['tests/components/setup.ts'],
    css: {
      include: /.+/,
      modules: { classNameStrategy: 'non-scoped' },
    },
    restoreMocks: true,
  },
});
