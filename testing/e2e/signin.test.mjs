// Sign-in end to end: a fresh till served to Chromium against the demo back office, from the first
// manager sign-in to an opened shift, the other kinds of account, and session expiry.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { firstSignIn, logIn, notice, openBrowser, startDemo, startTill, text, typeCode } from './shell.mjs';

test('sign-in flows against the demo back office', { timeout: 280_000 }, async (t) => {
  const demo = await startDemo();
  const till = await startTill(demo.url);
  const browser = await openBrowser();
  const { page, problems } = browser;
  try {
    await page.goto(till.address);

    await t.test('the secret leaves the address and the start screens lead to login', async () => {
      await page.getByTestId('login').waitFor();
      assert.doesNotMatch(page.url(), /token=/);
      assert.ok(await page.evaluate(() => sessionStorage.getItem('ledgerfoil.window')?.includes('token')));
      // a reload finds the secret in the tab's session storage
      await page.reload();
      await page.getByTestId('login').waitFor();
      const logInButton = page.getByRole('button', { name: 'Log In' });
      await page.getByTestId('password').fill('secret');
      for (const [email, enabled] of [
        ['someone', false],
        ['some one@example.com', false],
        ['someone@example', false],
        ['someone@example.com', true],
      ]) {
        await page.getByTestId('email').fill(email);
        assert.equal(await logInButton.isEnabled(), enabled, email);
      }
    });

    await t.test('an unverified account is told to verify first', async () => {
      await logIn(page, 'unverified@ledgerfoil.demo', demo.password);
      assert.equal(await text(page.getByTestId('login-error')), 'Please verify your email before signing in.');
    });

    await t.test('an authenticator account asks for its code and, managing no register, cannot set up the till', async () => {
      await logIn(page, 'authenticator@ledgerfoil.demo', demo.password);
      const verify = page.getByTestId('verify');
      await verify.waitFor();
      assert.equal(await text(verify.locator('h1')), 'Enter authenticator code');
      assert.equal(await text(verify.locator('p').first()), 'Open your authenticator app and enter the 6-digit code to continue.');
      await typeCode(page, '135791');
      await page.getByTestId('no-workspaces').waitFor();
      await page.getByRole('button', { name: 'Sign out' }).click();
      await page.getByTestId('login').waitFor();
    });

    await t.test('the manager pastes a wrong code, then the right one, and binds the till', async () => {
      await logIn(page, demo.email, demo.password);
      const verify = page.getByTestId('verify');
      await verify.waitFor();
      assert.equal(await text(verify.locator('h1')), 'Enter verification code');
      assert.equal(await text(verify.locator('p').first()), `We sent a 6-digit code to ${demo.email}.`);
      const wrong = demo.code === '000000' ? '111111' : '000000';
      const boxes = verify.locator('input');
      const paste = async (code) => {
        await boxes.first().focus();
        await page.evaluate((c) => {
          const data = new DataTransfer();
          data.setData('text', c);
          document.activeElement.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
        }, code);
      };
      await paste(wrong);
      await page.getByTestId('verify-error').waitFor();
      assert.match(await text(page.getByTestId('verify-error')), /^[A-Z]/);
      assert.deepEqual(await boxes.evaluateAll((els) => els.map((e) => e.value)), ['', '', '', '', '', '']);
      await paste(demo.code);

      const setup = page.getByTestId('workspace-setup');
      await setup.waitFor();
      const choices = setup.getByRole('radio');
      assert.equal(await choices.count(), 2);
      await choices.nth(1).check();
      const name = await text(setup.locator('.choice strong').nth(1));
      await setup.getByRole('button', { name: `Use this till for ${name}` }).click();
      await page.getByTestId('dashboard').waitFor();
      await notice(page, `This till is set up for ${name}.`);
      assert.equal(await text(page.getByTestId('workspace-name')), name);
      assert.equal(await text(page.getByTestId('profile-name')), 'Alex Morgan');
    });

    await t.test('the register picker opens a shift', async () => {
      await page.getByTestId('tile-terminal').click();
      const registers = page.getByTestId('registers');
      await registers.waitFor();
      // the outlet's register, or the web register without a price book, cannot take sales
      const all = await registers.locator('li').allTextContents();
      assert.ok(all.length >= 1);
      const off = registers.locator('li').filter({ hasText: 'Quotes off' });
      if ((await off.count()) > 0) {
        assert.match(await text(off.first()), /can't take sales\. Ask a manager to enable Quotes\./);
        assert.ok(await off.first().getByRole('radio').isDisabled());
      }
      const search = page.getByTestId('register-search');
      const usable = registers.locator('li').filter({ has: page.locator('input:not([disabled])') }).first();
      const code = (await text(usable.locator('small').first())).split(' · ')[0];
      await search.fill(code.toLowerCase());
      assert.ok((await registers.locator('li').count()) >= 1);
      await registers.locator('li input:not([disabled])').first().check();
      const float = page.getByTestId('opening-float');
      await float.pressSequentially('12.345a', { delay: 10 });
      assert.equal(await float.inputValue(), '12.34');
      await page.getByRole('button', { name: 'Open shift' }).click();
      await page.getByTestId('terminal').waitFor();
      await page.getByRole('button', { name: 'Dashboard' }).click();
      await page.getByTestId('open-badge').waitFor();
      assert.equal(await text(page.getByTestId('open-badge')), 'OPEN');
    });

    await t.test('sign-out, then the whole sign-in by keyboard alone', async () => {
      await page.getByRole('button', { name: 'Sign out' }).click();
      await page.getByTestId('login').waitFor();
      await page.keyboard.type(demo.email);
      await page.keyboard.press('Tab');
      await page.keyboard.type(demo.password);
      await page.keyboard.press('Enter');
      await page.getByTestId('verify').waitFor();
      await page.keyboard.type(demo.code, { delay: 20 });
      await page.getByTestId('dashboard').waitFor();
      await page.getByTestId('tile-terminal').focus();
      await page.keyboard.press('Enter');
      await page.getByTestId('open-shift').waitFor();
      assert.match(await text(page.getByTestId('open-shift')), /^Open shift on /);
      await page.getByRole('button', { name: 'Resume Shift' }).press('Enter');
      await page.getByTestId('terminal').waitFor();
      await page.getByRole('button', { name: 'Dashboard' }).click();
    });

    await t.test('an expired session returns to login with its sentence', async () => {
      await demo.control('expire-sessions');
      await page.getByTestId('tile-terminal').click();
      await page.getByTestId('login').waitFor();
      assert.equal(await text(page.getByTestId('login-notice')), 'Your session has expired. Please sign in again.');
    });

    await t.test('a workspace that does not load offers to try again', async () => {
      await page.route('**/api/call/Bootstrap', (route) =>
        route.fulfill({ status: 400, contentType: 'application/json', body: JSON.stringify({ error: '' }) }),
      );
      await logIn(page, demo.email, demo.password);
      await page.getByTestId('verify').waitFor();
      await typeCode(page, demo.code);
      const failed = page.getByTestId('bootstrap-error');
      await failed.waitFor();
      assert.equal(await text(failed.getByRole('alert')), 'Unable to load your workspace. Please try again.');
      assert.ok(await failed.getByRole('button', { name: 'Sign out' }).isVisible());
      await page.unroute('**/api/call/Bootstrap');
      await failed.getByRole('button', { name: 'Try again' }).click();
      await page.getByTestId('dashboard').waitFor();
    });

    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
    await till.stop();
    await demo.stop();
  }
});
