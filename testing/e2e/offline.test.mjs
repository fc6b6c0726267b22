// Lock, the local-data panel and offline sign-in end to end: one demo back office and one till, the
// page's clock faked so that fifteen idle minutes pass at once, and the demo stopped and started
// again on its own port to take the till offline and back.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { callTill, firstSignIn, notice, openBrowser, startDemo, startTill, text, until } from './shell.mjs';

// A configuration file the demo seals for this till, fetched as the manager would.
async function fetchConfig(demo, fingerprint) {
  const post = async (path, body, headers = {}) => {
    const res = await fetch(`${demo.url}${path}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', ...headers },
      body: JSON.stringify(body),
    });
    assert.equal(res.status, 200, path);
    return (await res.json()).data;
  };
  await demo.control('tills/reissue-config', { fingerprint });
  const { token } = await post('/identity-service/auth/login', { email: demo.email, password: demo.password });
  const { access } = await post('/identity-service/auth/verify-otp', { code: demo.code, token });
  const res = await fetch(`${demo.url}/commerce-service/commerce/pos/tills/current/config?fingerprint=${fingerprint}`, {
    headers: { Authorization: `Bearer ${access}`, Entity: 'ORG-LFDEMO', Project: 'high-street' },
  });
  assert.equal(res.status, 200);
  return Buffer.from(await res.arrayBuffer());
}

test('lock, local data and offline sign-in', { timeout: 280_000 }, async (t) => {
  let demo = await startDemo();
  const demoDir = demo.dir;
  const till = await startTill(demo.url);
  const browser = await openBrowser({ width: 1280, height: 800 });
  const { page, problems, consoleText } = browser;
  const lockScreen = page.getByTestId('lock-screen');
  // The PIN entry shows once the till has said a PIN unlocks; digits typed before would be lost.
  const unlockByPin = async (pin) => {
    await page.getByTestId('unlock-pin').waitFor();
    await page.keyboard.type(pin, { delay: 20 });
  };
  try {
    await page.clock.install();
    await page.goto(till.address);
    await firstSignIn(page, demo);
    await until('the offline cashiers', async () => (await callTill(till.address, 'OfflineCashiers')).length === 4);

    await t.test('density follows the window on auto', async () => {
      const rootPx = () => page.evaluate(() => getComputedStyle(document.documentElement).fontSize);
      assert.equal(await rootPx(), '16px');
      await page.setViewportSize({ width: 1100, height: 800 });
      await until('compact text', async () => (await rootPx()) === '14px', 5_000);
      await page.setViewportSize({ width: 1280, height: 800 });
      await until('normal text', async () => (await rootPx()) === '16px', 5_000);
    });

    await t.test('F10 locks; a wrong PIN is refused and the right one unlocks', async () => {
      await page.keyboard.press('F10');
      await lockScreen.waitFor();
      assert.equal(await text(lockScreen.locator('h1')), 'Enter your PIN');
      assert.equal(await text(lockScreen.locator('p').first()), 'Unlock the till as Alex Morgan.');
      assert.ok(await page.getByTestId('dashboard').isHidden());
      await unlockByPin('000000');
      await page.getByTestId('unlock-error').waitFor();
      await unlockByPin('111111');
      await lockScreen.waitFor({ state: 'detached' });
      assert.ok(await page.getByTestId('dashboard').isVisible());
    });

    await t.test('the lock button with no PIN on offer unlocks by password', async () => {
      await page.route('**/api/call/PinUnlockAvailable', (route) =>
        route.fulfill({ status: 200, contentType: 'application/json', body: 'false' }),
      );
      await page.getByRole('button', { name: 'Lock (F10)' }).click();
      const password = page.getByTestId('unlock-password');
      await password.waitFor();
      await password.fill(demo.password);
      await password.press('Enter');
      await lockScreen.waitFor({ state: 'detached' });
      await page.unroute('**/api/call/PinUnlockAvailable');
    });

    await t.test('fifteen idle minutes lock the till', async () => {
      await page.clock.fastForward('14:00');
      assert.ok(await lockScreen.isHidden());
      await page.clock.fastForward('01:30');
      await lockScreen.waitFor();
      await unlockByPin('111111');
      await lockScreen.waitFor({ state: 'detached' });
    });

    await t.test('export downloads a sync file and a configuration file imports its counts', async () => {
      await page.getByTestId('signal').click();
      const panel = page.getByTestId('network-panel');
      await panel.waitFor();
      assert.match(await text(panel.getByTestId('local-data')), /Last exportNever/);
      const download = page.waitForEvent('download');
      await panel.getByTestId('export').click();
      assert.match((await download).suggestedFilename(), /^ledgerfoil-\d{8}-\d{4}\.lfsync$/);
      await notice(page, 'Sync file saved with 0 records.');
      await until('the export on the panel', async () => !/Last exportNever/.test(await text(panel.getByTestId('local-data'))));

      const { fingerprint } = await callTill(till.address, 'LocalData');
      const file = join(till.dataDir, 'config.lfsync');
      await writeFile(file, await fetchConfig(demo, fingerprint));
      const chooser = page.waitForEvent('filechooser');
      await panel.getByTestId('import').click();
      await (await chooser).setFiles(file);
      await notice(page, 'Imported 4 offline cashiers.');

      await page.keyboard.press('Escape');
      await panel.waitFor({ state: 'detached' });
    });

    await t.test('the demo gone: the sticky offline notice', async () => {
      await demo.stop({ keepData: true });
      await page.getByTestId('signal').click();
      const check = page.getByTestId('check-now');
      await until('offline', async () => {
        await check.click();
        return (await text(page.getByTestId('network-state'))) === 'Offline';
      });
      await page.mouse.click(5, 400); // a click outside closes the panel
      await page.getByTestId('network-panel').waitFor({ state: 'detached' });
      const offline = await notice(page, 'You are offline. Actions that need the server will fail until the connection returns.');
      await page.clock.fastForward('00:10'); // longer than any lifetime: it stays
      assert.ok(await offline.isVisible());
      assert.ok(await offline.getByRole('button', { name: 'Retry' }).isVisible());
    });

    await t.test('signed out offline: PIN sign-in, expired and locked cashiers', async () => {
      await page.getByRole('button', { name: 'Sign out' }).click();
      await page.getByTestId('to-pin-login').click();
      const list = page.getByTestId('cashiers');
      await list.waitFor();
      const entry = (name) => list.locator('li').filter({ hasText: name });
      await until('the cashiers', async () => (await list.locator('li').count()) === 4);
      assert.equal(await text(entry('Chris Hale').locator('small')), 'PIN expired');
      assert.ok(await entry('Chris Hale').getByRole('button').isDisabled());
      assert.equal(await text(entry('Alex Morgan').locator('small')), 'Manager');
      assert.equal(await text(entry('Sam Lee').locator('small')), 'Cashier');
      assert.equal(await text(entry('Sam Lee').locator('.initials')), 'SL');

      for (let i = 0; i < 5; i++) {
        await entry('Sam Lee').getByRole('button').click();
        assert.equal(await text(page.getByTestId('pin-login').locator('.big')), 'Hi, Sam Lee');
        await page.keyboard.type('000000', { delay: 10 });
        await page.getByTestId('pin-error').waitFor();
        await until('the PIN cleared or the list back', async () =>
          (await list.isVisible()) || (await page.getByTestId('pin').locator('input').first().inputValue()) === '',
        );
        if (await page.getByRole('button', { name: 'Choose someone else' }).isVisible()) {
          await page.getByRole('button', { name: 'Choose someone else' }).click();
        }
      }
      await until('Sam locked', async () => (await text(entry('Sam Lee').locator('small'))) === 'Locked, try again later');
      assert.ok(await entry('Sam Lee').getByRole('button').isDisabled());

      await entry('Alex Morgan').getByRole('button').click();
      await page.keyboard.type('111111', { delay: 10 });
      await page.getByTestId('dashboard').waitFor();
      await notice(page, 'Signed in offline. Anything that needs Ledgerfoil will wait until you are back online.');
      await notice(page, 'You are offline. Actions that need the server will fail until the connection returns.');

      // locked while offline: the PIN screen says so
      await page.keyboard.press('F10');
      await lockScreen.waitFor();
      assert.equal(await text(page.getByTestId('offline-unlock')), 'Offline unlock');
      await unlockByPin('111111');
      await lockScreen.waitFor({ state: 'detached' });
    });

    await t.test('the demo back: "Back online." and the back-online attempt', async () => {
      demo = await startDemo({ port: demo.port, dir: demoDir });
      const offline = await notice(page, 'You are offline. Actions that need the server will fail until the connection returns.');
      await until('online', async () => {
        if (await offline.isVisible()) await offline.getByRole('button', { name: 'Retry' }).click();
        return (await text(page.getByTestId('network'))) === 'Online';
      });
      await notice(page, 'Back online.');
      assert.ok(await offline.isHidden());
      const again = await notice(page, 'You are back online. Sign in with your email and password to sync this session.');
      await again.getByRole('button', { name: 'Sign in' }).click();
      await page.getByTestId('login').waitFor();
    });

    // PINs, codes and passwords never reach the console.
    for (const secret of ['111111', '000000', demo.password, demo.code]) {
      assert.ok(!consoleText.some((line) => line.includes(secret)), secret);
    }
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
    await till.stop();
    await demo.stop();
  }
});
