import { describe, expect, it } from 'vitest';
import {
  amountCents,
  balanceCents,
  cartAfterDelete,
  catalogueCode,
  changeCents,
  changedLine,
  chooseActiveCart,
  holdsOnLeaving,
  keyAmount,
  notFoundText,
  parseQuantity,
  saleOutcome,
  scanStep,
  suggestedCents,
  tenderError,
  type Cart,
  type CartItem,
  type Product,
  type Sale,
  type ScanAnswer,
} from './selling';

function item(id: string, quantity = 1, unit_price = 1): CartItem {
  return { id, quantity, unit_price } as CartItem;
}
function cart(id: string, held = false, items: CartItem[] = []): Cart {
  return { id, is_held: held, items } as unknown as Cart;
}

describe('carts', () => {
  it.each([
    ['the active cart while it exists', [cart('a'), cart('b', true)], 'b', { id: 'b', unhold: false }],
    ['else the first not held', [cart('a', true), cart('b')], 'gone', { id: 'b', unhold: false }],
    ['else the first, taken off hold', [cart('a', true), cart('b', true)], null, { id: 'a', unhold: true }],
    ['none when there are no carts', [], 'a', null],
  ])('%s', (_, carts, active, want) => {
    expect(chooseActiveCart(carts as Cart[], active as string | null)).toEqual(want);
  });

  it.each([
    ['the next not held after it', [cart('a'), cart('b'), cart('c', true), cart('d')], 'b', 'd'],
    ['wrapping to an earlier one', [cart('a'), cart('b', true), cart('c')], 'c', 'a'],
    ['none when only held carts are left', [cart('a', true), cart('b')], 'b', null],
  ])('after deleting: %s', (_, carts, deleted, want) => {
    expect(cartAfterDelete(carts as Cart[], deleted as string)).toBe(want);
  });

  it('holds a cart on leaving only when it has lines', () => {
    expect(holdsOnLeaving(cart('a'))).toBe(false);
    expect(holdsOnLeaving(cart('a', false, [item('1')]))).toBe(true);
    expect(holdsOnLeaving(undefined)).toBe(false);
  });

  it('selects the line a change touched', () => {
    const before = cart('a', false, [item('1'), item('2')]);
    expect(changedLine(before, cart('a', false, [item('1'), item('2', 2)]))).toBe('2');
    expect(changedLine(before, cart('a', false, [item('1'), item('2'), item('3')]))).toBe('3');
    expect(changedLine(undefined, cart('a', false, [item('1')]))).toBe('1');
  });
});

describe('scanning', () => {
  const p = { variant_id: 'v' } as Product;
  const none: ScanAnswer = { cart: null, not_found: false, message: '', measure: null, price: null, conditions: null };
  it.each([
    ['added', { ...none, cart: cart('a') }, 'added'],
    ['conditions', { ...none, conditions: [p, p] }, 'conditions'],
    ['measure', { ...none, measure: p }, 'measure'],
    ['price', { ...none, price: p }, 'price'],
    ['not found', { ...none, not_found: true, message: 'no product' }, 'not-found'],
  ])('%s', (_, answer, kind) => {
    expect(scanStep(answer).kind).toBe(kind);
  });

  it.each([
    ['12345670', true],
    ['4006381333931', true],
    ['012345678905', true],
    ['12345678901234', true],
    ['1234567890', false],
    ['123456789012345', false],
    ['40063813339a1', false],
  ])('%s asks the catalogue: %s', (code, want) => {
    expect(catalogueCode(code)).toBe(want);
  });

  it.each([
    ['', 'No product on this register matches 123'],
    ['No product matches that code.', 'No product on this register matches 123'],
    ['No product matches that code in the offline catalog.', 'No product matches that code in the offline catalog.'],
  ])('not found with the till saying %j', (message, want) => {
    expect(notFoundText('123', message)).toBe(want);
  });

  it.each([
    ['2', false, 2],
    ['2.5', false, null],
    ['2.5', true, 2.5],
    ['0.125', true, 0.125],
    ['1.2345', true, null],
    ['', false, null],
    ['-1', false, null],
  ])('quantity %j measured=%s is %s', (text, measured, want) => {
    expect(parseQuantity(text, measured)).toBe(want);
  });
});

describe('payment', () => {
  it.each([
    ['cash due 1,230', 'CASH', 123000, [123000, 150000, 200000, 500000]],
    ['cash due an exact 500', 'CASH', 50000, [50000, 100000, 500000, 1000000]],
    ['cash due 12.34', 'CASH', 1234, [1234, 50000, 100000, 500000]],
    ['card: the balance and half', 'CARD', 1235, [1235, 618]],
    ['store credit: the balance only', 'STORE_CREDIT', 1000, [1000]],
    ['nothing once covered', 'CASH', 0, []],
  ])('%s', (_, method, balance, want) => {
    expect(suggestedCents(method, balance)).toEqual(want);
  });

  it.each([
    ['zero', 'CASH', 0, 1000, 0, 'Enter an amount greater than zero'],
    ['a card over the balance', 'CARD', 1500, 1000, 0, 'POS Card cannot exceed the balance of 10.00'],
    ['a transfer over the balance', 'TRANSFER', 1001, 1000, 0, 'Bank Transfer cannot exceed the balance of 10.00'],
    ['cash over the balance', 'CASH', 5000, 1000, 0, null],
    ['store credit over what is left', 'STORE_CREDIT', 800, 1000, 500, 'The customer has 5.00 of store credit left'],
    ['anything once covered', 'CASH', 100, 0, 0, 'The sale is already fully tendered'],
  ])('%s', (_, method, amount, balance, credit, want) => {
    expect(tenderError(method, amount, balance, credit)).toBe(want);
  });

  it('gives change from cash only, never more than the cash', () => {
    expect(changeCents(12.3, [{ method: 'CASH', amount: 20 }])).toBe(770);
    expect(changeCents(12.3, [{ method: 'CARD', amount: 10 }, { method: 'CASH', amount: 5 }])).toBe(270);
    // a card may not exceed the balance, but a split made before another tender shrank it could
    expect(changeCents(10, [{ method: 'CASH', amount: 1 }, { method: 'CARD', amount: 10 }])).toBe(100);
    expect(changeCents(10, [{ method: 'CARD', amount: 10 }])).toBe(0);
  });

  it('sums in cents so binary fractions do not leave a cent owing', () => {
    const tenders = [
      { method: 'CASH', amount: 0.1 },
      { method: 'CASH', amount: 0.2 },
    ];
    expect(balanceCents(0.3, tenders)).toBe(0);
    expect(changeCents(0.3, tenders)).toBe(0);
  });

  it('keys an amount with at most two decimals', () => {
    let text = '';
    for (const k of ['1', '2', '.', '3', '4', '5', '.', 'x']) text = keyAmount(text, k);
    expect(text).toBe('12.34');
    expect(keyAmount(text, 'Backspace')).toBe('12.3');
    expect(amountCents('12.34')).toBe(1234);
    expect(amountCents('')).toBe(0);
  });

  it('turns a charge answer into what the screen shows', () => {
    const quote = { id: 'q', quote_reference: 'Q-1', amount: 10, status: 'PENDING' };
    const paid: Sale = { quote, confirmation: { receipt: { receipt_reference: 'R-1' }, change_due: 0 }, payment_error: '', offline: false };
    expect(saleOutcome(paid, true)).toEqual({ kind: 'paid', receipt: 'R-1', offlineText: null });
    expect(saleOutcome({ ...paid, offline: true }, false)).toMatchObject({
      offlineText: 'Saved on this till. It syncs to Ledgerfoil when the till is back online.',
    });
    expect(saleOutcome({ ...paid, offline: true }, true)).toMatchObject({
      offlineText: 'Saved on this till and sending to Ledgerfoil now.',
    });
    expect(saleOutcome({ ...paid, confirmation: null }, true)).toEqual({
      kind: 'failed',
      error: 'The payment did not go through.',
      quoteId: 'q',
      reference: 'Q-1',
    });
    expect(saleOutcome({ ...paid, confirmation: null, payment_error: 'card declined' }, true)).toMatchObject({
      error: 'card declined',
    });
  });
});
