import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';

export default defineConfig({
  plugins: [svelte()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // Every file is embedded in the executable; inlining would only hide assets from the content types.
    assetsInlineLimit: 0,
    // The polyfill loads modules with fetch(); the page's own files must load as plain modules.
    modulePreload: { polyfill: false },
  },
});
