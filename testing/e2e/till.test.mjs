// End to end: a served till, opened in Debian's Chromium at the address it prints.
//
// LEDGERFOIL_BIN          the executable that serves the till (required)
// LEDGERFOIL_SERVER_ARGS  its arguments, separated by spaces (e.g. "serve --port 0")
// LEDGERFOIL_CHROMIUM     the browser (default /usr/bin/chromium); never downloaded

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { serverBin, startServer } from './serve.mjs';

const chromiumPath = process.env.LEDGERFOIL_CHROMIUM ?? '/usr/bin/chromium';

test('the page shows its till, its network state and failed calls', { timeout: 150_000 }, async () => {
  assert.ok(serverBin, 'LEDGERFOIL_BIN must name the server executable');
  const dataDir = await mkdtemp(join(tmpdir(), 'ledgerfoil-e2e-data-'));
  const profileDir = await mkdtemp(join(tmpdir(), 'ledgerfoil-e2e-profile-'));
  let server;
  let context;
  try {
    server = await startServer(dataDir, '1');
    assert.match(server.address, /^http:\/\/127\.0\.0\.1:\d+\/\?window=\d+&token=[A-Za-z0-9_-]+$/);

    context = await chromium.launchPersistentContext(profileDir, {
      executablePath: chromiumPath,
      headless: true,
      args: [
        '--no-sandbox',
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
      ],
    });
    const page = context.pages()[0] ?? (await context.newPage());
    const problems = [];
    page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
    page.on('console', (m) => m.type() === 'error' && problems.push(`console: ${m.text()}`));

    await page.goto(server.address);
    const till = page.getByTestId('till-id');
    await till.waitFor({ timeout: 30_000 });
    assert.equal((await till.textContent()).trim(), 'Till 1');

    const network = page.getByTestId('network');
    await network.waitFor({ timeout: 30_000 });
    assert.match(await network.textContent(), /Checking…|Online|Slow network|Offline/);
    assert.deepEqual(problems, []);

    // A failed call shows the till's sentence (the answer is faked, so any server fits).
    await page.route('**/api/call/CheckNetwork', (route) =>
      route.fulfill({
        status: 400,
        contentType: 'application/json',
        body: JSON.stringify({ error: 'the back office could not be reached' }),
      }),
    );
    await network.click();
    await page.getByTestId('check-now').click();
    const error = page.locator('[data-testid="notice"][data-tone="error"]');
    await error.waitFor({ timeout: 30_000 });
    assert.match(await error.textContent(), /The back office could not be reached/);
  } finally {
    await context?.close();
    if (server) {
      server.child.kill('SIGTERM');
      const { code, signal } = await server.exited;
      // A stop signal must end the server in order, not kill it.
      assert.equal(code, 0, `server ended with ${code ?? signal}; stderr:\n${server.stderr()}`);
    }
    await rm(dataDir, { recursive: true, force: true });
    await rm(profileDir, { recursive: true, force: true });
  }
});
