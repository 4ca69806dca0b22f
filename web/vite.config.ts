import { defineConfig } from 'vitest/config';
import { svelte } from '@sveltejs/vite-plugin-svelte';

export default defineConfig({
  plugins: [svelte()],
  // Components are mounted in the browser build of Svelte when tests run under jsdom.
  resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined,
  build: {
    // The shell serves exactly what the build emits; no module-preload shim in the bundle.
    modulePreload: false,
    assetsInlineLimit: 0,
  },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'jsdom',
    setupFiles: ['src/test/setup.ts'],
  },
});
