// Measures the front-end for docs/performance.md (not a test): the built bundle's gzipped size, and
// the time from opening a till's address to a login screen that takes typing (the e-mail field
// focused and enabled), over several fresh page loads of a served till with no session.
//
//   node testing/e2e/measure-frontend.mjs <ledgerfoil executable> <front-end dist folder> [loads]

import { readdir, readFile, stat } from 'node:fs/promises';
import { join, relative } from 'node:path';
import { gzipSync } from 'node:zlib';
import { openBrowser, startTill } from './shell.mjs';

const [bin, dist, loadsArg] = process.argv.slice(2);
if (!bin || !dist) {
  console.error('usage: measure-frontend.mjs <ledgerfoil executable> <dist folder> [loads]');
  process.exit(2);
}
process.env.LEDGERFOIL_BIN = bin;
const loads = Number(loadsArg ?? 20);

async function files(dir) {
  const out = [];
  for (const entry of await readdir(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) out.push(...(await files(path)));
    else out.push(path);
  }
  return out;
}

let raw = 0;
let gzipped = 0;
for (const file of await files(dist)) {
  const bytes = await readFile(file);
  const packed = gzipSync(bytes, { level: 9 }).length;
  raw += (await stat(file)).size;
  gzipped += packed;
  console.log(`${relative(dist, file)}: ${bytes.length} B, ${packed} B gzipped`);
}
console.log(`bundle: ${raw} B, ${(gzipped / 1024).toFixed(1)} KB gzipped`);

// No back office is needed to show the login screen: the address points at a closed port.
const till = await startTill('http://127.0.0.1:9');
const browser = await openBrowser();
const times = [];
try {
  const { page } = browser;
  for (let i = 0; i < loads; i++) {
    const context = page.context();
    await context.clearCookies();
    const started = performance.now();
    await page.goto(till.address, { waitUntil: 'commit' });
    await page.waitForFunction(() => {
      const email = document.querySelector('[data-testid="email"]');
      return email instanceof HTMLInputElement && !email.disabled && document.activeElement === email;
    });
    times.push(performance.now() - started);
  }
} finally {
  await browser.close();
  await till.stop();
}
times.sort((a, b) => a - b);
const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
console.log(
  `to an interactive login over ${loads} loads: median ${at(0.5).toFixed(0)} ms, ` +
    `90th ${at(0.9).toFixed(0)} ms, worst ${times[times.length - 1].toFixed(0)} ms`,
);
