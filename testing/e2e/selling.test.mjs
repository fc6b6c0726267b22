// Selling end to end: a manager opens a shift, scans a barcode and takes cash with a suggested
// amount; then, the demo stopped, a cashier signed in by PIN sells from the till's own catalogue and
// the sale is kept on the till.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { callTill, firstSignIn, notice, openBrowser, startDemo, startTill, text, until } from './shell.mjs';

// Every product of the register, page by page.
async function allProducts(address) {
  const shift = await callTill(address, 'CurrentShift');
  const out = [];
  for (let offset = 0; ; ) {
    const page = await callTill(address, 'SearchProducts', shift.register_id, '', '', '', offset);
    out.push(...page.products);
    if (!page.has_more || page.products.length === 0) return out;
    offset += page.products.length;
  }
}

// Barcodes of plain items of the register: a price, sold by the unit, no packs, stock to spare.
async function plainBarcodes(address) {
  const shift = await callTill(address, 'CurrentShift');
  const page = await callTill(address, 'SearchProducts', shift.register_id, '', '', '', 0);
  return page.products
    .filter((p) => p.barcode && p.has_price && !p.open_price && p.selling_unit === 'EACH' && p.packs.length === 0)
    .filter((p) => p.kind === 'GOODS' && (p.available_quantity ?? 0) > 10 && (p.conditions ?? []).length === 0)
    .map((p) => p.barcode);
}

// The amounts on screen, "1,234.56", as cents.
const cents = (s) => Math.round(Number(s.replace(/,/g, '')) * 100);

async function openShift(page) {
  await page.getByTestId('tile-terminal').click();
  const registers = page.getByTestId('registers');
  await registers.waitFor();
  await registers.locator('li input:not([disabled])').first().check();
  await page.getByTestId('opening-float').fill('100');
  await page.getByRole('button', { name: 'Open shift' }).click();
  await page.getByTestId('terminal').waitFor();
}

async function scan(page, code) {
  const search = page.getByTestId('search');
  await search.focus();
  await page.keyboard.type(code, { delay: 5 });
  await page.keyboard.press('Enter');
}

// F12, the first round-up cash suggestion, Enter to pay: answers the change shown.
async function payCashRoundedUp(page) {
  // F12 while the terminal is busy does nothing, by design
  await until('the terminal idle', async () => (await page.getByTestId('terminal').getAttribute('aria-busy')) === 'false');
  await page.keyboard.press('F12');
  await page.getByTestId('payment').waitFor();
  const due = cents(await text(page.getByTestId('amount-due')));
  const suggested = page.getByTestId('suggested').getByRole('button');
  assert.equal(cents(await text(suggested.first())), due);
  const offered = cents(await text(suggested.nth(1)));
  assert.ok(offered > due && offered % 50000 === 0, `${offered} rounds ${due} up`);
  await suggested.nth(1).click();
  assert.equal(cents(await text(page.getByTestId('change-due'))), offered - due);
  await page.keyboard.press('Enter');
  await page.getByTestId('sale-done').waitFor();
  assert.equal(cents(await text(page.getByTestId('change'))), offered - due);
  return { due, change: offered - due };
}

test('selling: scan, pay cash, change; offline by PIN', { timeout: 280_000 }, async (t) => {
  let demo = await startDemo();
  const demoDir = demo.dir;
  const till = await startTill(demo.url);
  const browser = await openBrowser({ width: 1280, height: 800 });
  const { page, problems } = browser;
  try {
    await page.goto(till.address);
    await firstSignIn(page, demo);
    await openShift(page);
    const [plainItem, secondItem] = await plainBarcodes(till.address);

    await t.test('a scanned barcode, paid in cash with a suggested amount', async () => {
      await scan(page, plainItem);
      const lines = page.getByTestId('cart-line');
      await until('the line', async () => (await lines.count()) === 1);
      assert.equal(await page.getByTestId('search').inputValue(), '');
      assert.match((await lines.first().getAttribute('class')) ?? '', /selected/);
      await scan(page, plainItem);
      await until('two of it', async () => (await text(lines.first().getByTestId('line-quantity'))) === '2');
      // the demo's code needs an order over 50: this one is refused with the promotion's reason
      await page.keyboard.press('F3');
      await page.keyboard.type('SAVE5');
      await page.keyboard.press('Enter');
      await page.getByTestId('promo-code').waitFor();
      assert.equal(await text(page.getByTestId('promo-code')), 'Code: SAVE5');
      assert.notEqual(await text(page.getByTestId('promo-issue')), '');
      await payCashRoundedUp(page);
      assert.match(await text(page.getByTestId('receipt')), /^Receipt \S+/);
      await page.getByTestId('done').click();
      await page.getByTestId('terminal').waitFor();
      await until('an empty cart', async () => (await lines.count()) === 0);
    });

    await t.test('a pack, a condition, an open price, a keyed quantity, and an override', async () => {
      const products = await allProducts(till.address);
      const lines = page.getByTestId('cart-line');
      const count = async (n) => until(`${n} lines`, async () => (await lines.count()) === n);

      const packed = products.find((p) => p.packs.length > 0 && p.packs[0].barcode && !p.open_price);
      await scan(page, packed.packs[0].barcode);
      await count(1);
      assert.match(await text(lines.first()), new RegExp(packed.packs[0].name));

      // a used item shares its code with the new one: the scan asks which
      const graded = products.find((p) => p.condition === 'USED' && p.barcode);
      await scan(page, graded.barcode);
      const question = page.getByTestId('question');
      await question.waitFor();
      await question.getByRole('button', { name: /^Used/ }).click();
      await count(2);

      const open = products.find((p) => p.open_price && (p.barcode || p.sku));
      await scan(page, open.barcode ?? open.sku);
      await question.getByTestId('question-price').fill('7.50');
      await question.getByTestId('question-price').press('Enter');
      await count(3);
      assert.equal(await text(lines.nth(2).locator('td').nth(2)), '7.50');

      // the open-price line is selected: keyed quantity of 3 from the keypad
      await page.getByTestId('line-actions').getByRole('button', { name: 'Quantity' }).click();
      await page.getByTestId('line-value').fill('3');
      await page.getByTestId('line-value').press('Enter');
      await until('three of it', async () => (await text(lines.nth(2).getByTestId('line-quantity'))) === '3');

      // an override on the pack line; a signed-in manager may need no prompt
      await lines.first().click();
      await page.getByTestId('line-actions').getByRole('button', { name: 'Price Override' }).click();
      await page.getByTestId('line-value').fill('1.00');
      await page.getByTestId('line-reason').fill('Price match');
      await page.getByTestId('line-reason').press('Enter');
      const approval = page.getByTestId('approval');
      await until('the override', async () => {
        if (await approval.isVisible()) {
          await approval.getByTestId('approval-pin').locator('input').first().focus();
          await page.keyboard.type('111111', { delay: 20 });
          await approval.waitFor({ state: 'detached' });
        }
        return (await text(lines.first().locator('td').nth(2))) === '1.00';
      });
      await page.getByRole('button', { name: 'Reset to list price' }).click();
      await until('the list price', async () => (await text(lines.first().locator('td').nth(2))) !== '1.00');

      await page.getByTestId('search').focus();
      await page.keyboard.press('F6');
      assert.equal(await text(page.getByTestId('display-status')), 'Awaiting Payment');
      await page.keyboard.press('F6');
      await page.getByTestId('terminal').waitFor();

      await payCashRoundedUp(page);
      await page.getByTestId('done').click();
      await count(0);
    });

    await t.test('a failed payment keeps the quote: paid again, or voided', async () => {
      const lines = page.getByTestId('cart-line');
      const failOnce = async () => {
        await scan(page, plainItem);
        await until('the line', async () => (await lines.count()) === 1);
        await page.keyboard.press('F12');
        await page.getByTestId('payment').waitFor();
        await page.getByTestId('suggested').getByRole('button').first().click();
        await demo.control('fail-next-confirmation');
        await page.keyboard.press('Enter');
        await page.getByTestId('payment-error').waitFor();
        assert.notEqual(await text(page.getByTestId('payment-error')), '');
        assert.equal(await text(page.getByTestId('balance')), await text(page.getByTestId('amount-due')));
      };
      await failOnce();
      await page.getByTestId('suggested').getByRole('button').first().click();
      await page.keyboard.press('Enter');
      await page.getByTestId('sale-done').waitFor();
      assert.equal(await text(page.getByTestId('change')), '0.00');
      await page.getByTestId('done').click();
      await until('an empty cart', async () => (await lines.count()) === 0);

      await failOnce();
      await page.getByTestId('void-quote').click();
      await page.getByTestId('terminal').waitFor();
      await notice(page, /^Quote \S+ voided\.$/);
      await until('an empty cart', async () => (await lines.count()) === 0);
    });

    await t.test('an unknown code is said under the field; F12 on an empty cart does nothing', async () => {
      await scan(page, '1234567890');
      assert.equal(await text(page.getByTestId('scan-error')), 'No product on this register matches 1234567890');
      await page.keyboard.press('F12');
      assert.ok(await page.getByTestId('terminal').isVisible());
      await page.getByTestId('search').fill('');
    });

    await t.test('a card tender over the balance is refused', async () => {
      await scan(page, secondItem);
      await until('the line', async () => (await page.getByTestId('cart-line').count()) === 1);
      await page.keyboard.press('F12');
      await page.getByTestId('payment').waitFor();
      await page.getByRole('radio', { name: 'POS Card' }).click();
      const due = await text(page.getByTestId('amount-due'));
      await page.keyboard.type('99999');
      await page.keyboard.press('Enter');
      assert.equal(await text(page.getByTestId('payment-error')), `POS Card cannot exceed the balance of ${due}`);
      await page.keyboard.press('Escape');
      await page.getByTestId('terminal').waitFor();
    });

    // The cashier will open the other counter offline: its catalogue must be on the till before the
    // back office goes away (the last register asked for carts is the one synced).
    const back = (await callTill(till.address, 'Registers')).find((r) => r.code === 'BACK');
    await callTill(till.address, 'RegisterCarts', back.id);
    await callTill(till.address, 'SyncCatalog');

    await t.test("offline: a PIN cashier sells, a manager's PIN approves an override, the sale is kept on the till", async () => {
      await demo.stop({ keepData: true });
      await until('the till offline', async () => (await callTill(till.address, 'CheckNetwork')).state === 'offline');
      await page.getByRole('button', { name: 'Dashboard' }).click();
      await page.getByRole('button', { name: 'Sign out' }).click();
      await page.getByTestId('to-pin-login').click();
      const list = page.getByTestId('cashiers');
      await list.waitFor();
      await list.locator('li').filter({ hasText: 'Sam Lee' }).getByRole('button').click();
      await page.keyboard.type('333333', { delay: 10 });
      await page.getByTestId('dashboard').waitFor();
      // the manager's register is in use: the cashier opens the other one
      await openShift(page);
      await scan(page, plainItem);
      const line = page.getByTestId('cart-line').first();
      await until('the line', async () => (await page.getByTestId('cart-line').count()) === 1);

      // a cashier's override: the manager's PIN approves it in the prompt
      await page.getByTestId('line-actions').getByRole('button', { name: 'Price Override' }).click();
      await page.getByTestId('line-value').fill('1.00');
      await page.getByTestId('line-reason').fill('Price match');
      await page.getByTestId('line-reason').press('Enter');
      const approval = page.getByTestId('approval');
      await approval.waitFor();
      assert.equal(await text(approval.locator('h2')), 'Override this price?');
      const pin = approval.getByTestId('approval-pin');
      if (!(await pin.isVisible())) await approval.getByRole('button', { name: /Alex Morgan/ }).click();
      await pin.locator('input').first().focus();
      await page.keyboard.type('111111', { delay: 20 });
      await approval.waitFor({ state: 'detached' });
      await until('the override', async () => (await text(line.locator('td').nth(2))) === '1.00');

      await payCashRoundedUp(page);
      assert.equal(
        await text(page.getByTestId('offline-sale')),
        'Saved on this till. It syncs to Ledgerfoil when the till is back online.',
      );
      await page.getByTestId('done').click();
      await page.getByTestId('terminal').waitFor();
    });

    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
    await till.stop();
    await demo.stop();
  }
  void demoDir;
});
