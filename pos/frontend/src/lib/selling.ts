// The selling screens' rules apart from the screens: which cart is active, what a scan answer asks
// for, the tenders a payment takes and the change it gives. Amounts are the operations' answers;
// only the tenders keyed here are summed, in whole cents.
import { S, fill } from './strings';

export interface CartItem {
  id: string;
  variant_id: string;
  sku: string;
  title: string;
  variant_title: string;
  unit: string;
  quantity: number;
  unit_price: number;
  subtotal: number;
  discount: number;
  tax: number;
  total: number;
  list_price: number;
  price_override: number | null;
  kind: string;
  open_price: boolean;
  pack_id: string | null;
  pack_name: string | null;
}

export interface Cart {
  id: string;
  customer_id: string;
  register_id: string | null;
  currency_code: string;
  label: string | null;
  is_held: boolean;
  promotion_code: string | null;
  subtotal: number;
  discount_total: number;
  tax_total: number;
  total: number;
  items: CartItem[];
  adjustments: { name: string; amount: number; removed: boolean }[];
  adjustment_total: number;
  promotion_issue: { code: string; message: string } | null;
  sales_personnel_name?: string;
}

export interface Product {
  variant_id: string;
  sku: string;
  barcode: string | null;
  title: string;
  variant_title: string;
  has_price: boolean;
  price: number;
  selling_unit: string;
  quantity_step: number;
  scanned_quantity: number | null;
  scanned_pack_id: string | null;
  open_price: boolean;
  condition_label: string;
  track_inventory: boolean;
  backorder: boolean;
  available_quantity: number | null;
  kind: string;
  packs: { id: string; name: string; quantity: number; price: number }[];
}

export interface ScanAnswer {
  cart: Cart | null;
  not_found: boolean;
  message: string;
  measure: Product | null;
  price: Product | null;
  conditions: Product[] | null;
}

export interface Tender {
  method: string;
  amount: number;
  reference?: string;
}

// ---- carts ----

// The cart to show on opening: the active one while it exists, else the first not held (or the
// first of all). `unhold` says the chosen cart must be taken off hold.
export function chooseActiveCart(carts: Cart[], activeId: string | null): { id: string; unhold: boolean } | null {
  const kept = carts.find((c) => c.id === activeId);
  if (kept) return { id: kept.id, unhold: false };
  const pick = carts.find((c) => !c.is_held) ?? carts[0];
  return pick ? { id: pick.id, unhold: pick.is_held } : null;
}

// The cart to show once `deletedId` is gone: the next one not held, or none (then a new one opens).
export function cartAfterDelete(carts: Cart[], deletedId: string): string | null {
  const at = carts.findIndex((c) => c.id === deletedId);
  const rest = carts.filter((c) => c.id !== deletedId && !c.is_held);
  if (rest.length === 0) return null;
  const after = rest.find((c) => carts.indexOf(c) > at);
  return (after ?? rest[0]).id;
}

// Leaving a cart keeps it on hold only when something is in it.
export function holdsOnLeaving(cart: Cart | undefined): boolean {
  return !!cart && cart.items.length > 0;
}

export function withCart(carts: Cart[], cart: Cart): Cart[] {
  const at = carts.findIndex((c) => c.id === cart.id);
  if (at < 0) return [...carts, cart];
  const next = [...carts];
  next[at] = cart;
  return next;
}

// The line a changed cart shows as selected: a new line, else one whose quantity or price moved.
export function changedLine(before: Cart | undefined, after: Cart): string | null {
  const old = new Map((before?.items ?? []).map((i) => [i.id, i]));
  for (const item of after.items) {
    const was = old.get(item.id);
    if (!was || was.quantity !== item.quantity || was.unit_price !== item.unit_price) return item.id;
  }
  return after.items.at(-1)?.id ?? null;
}

// ---- scanning ----

export type ScanStep =
  | { kind: 'added'; cart: Cart }
  | { kind: 'conditions'; products: Product[] }
  | { kind: 'measure'; product: Product }
  | { kind: 'price'; product: Product }
  | { kind: 'not-found'; message: string };

export function scanStep(answer: ScanAnswer): ScanStep {
  if (answer.conditions && answer.conditions.length > 0) return { kind: 'conditions', products: answer.conditions };
  if (answer.measure) return { kind: 'measure', product: answer.measure };
  if (answer.price) return { kind: 'price', product: answer.price };
  if (answer.cart) return { kind: 'added', cart: answer.cart };
  return { kind: 'not-found', message: answer.message ?? '' };
}

// Codes worth asking the shared catalogue about: EAN-8 and the 12- to 14-digit article numbers.
export function catalogueCode(code: string): boolean {
  return /^(\d{8}|\d{12,14})$/.test(code);
}

// The till's own not-found sentence names no code; the cashier's names the one scanned. Any other
// message (a failed lookup) is shown as the till gave it.
export function notFoundText(code: string, message: string): string {
  const m = message.trim();
  return m === '' || /^no product matches that code\.?$/i.test(m) ? fill(S.noProductMatches, code) : m;
}

// Whether tapping a product may add it.
export function canTap(p: Product): boolean {
  if (!p.has_price && !p.open_price) return false;
  if (p.track_inventory && !p.backorder) return (p.available_quantity ?? 0) > 0;
  return true;
}

// ---- quantities ----

export function measured(unit: string): boolean {
  return unit !== '' && unit !== 'EACH';
}

// The step of plus and minus: a pack counts whole packs, else the product's step (1 by default).
export function quantityStep(item: CartItem, remembered: number | undefined): number {
  if (item.pack_id) return 1;
  return remembered && remembered > 0 ? remembered : 1;
}

// A keyed quantity: decimals only for measured lines; null when it is no quantity.
export function parseQuantity(text: string, isMeasured: boolean): number | null {
  const t = text.trim();
  if (!(isMeasured ? /^\d+(\.\d{1,3})?$|^\.\d{1,3}$/ : /^\d+$/).test(t)) return null;
  return Number(t);
}

// ---- payment ----

export function toCents(amount: number): number {
  return Math.round(amount * 100);
}

const methodLabels: Record<string, string> = {
  CASH: S.methodCash,
  CARD: S.methodCard,
  POS_CARD: S.methodCard,
  TRANSFER: S.methodTransfer,
  BANK_TRANSFER: S.methodTransfer,
  STORE_CREDIT: S.methodStoreCredit,
};

export function methodLabel(method: string): string {
  return methodLabels[method] ?? S.methodOther;
}

export function money(amount: number): string {
  return amount.toLocaleString('en', { minimumFractionDigits: 2, maximumFractionDigits: 2 });
}

export function tenderedCents(tenders: Tender[], method?: string): number {
  return tenders.filter((t) => method === undefined || t.method === method).reduce((s, t) => s + toCents(t.amount), 0);
}

// What is still to pay, in cents (never below zero).
export function balanceCents(total: number, tenders: Tender[]): number {
  return Math.max(0, toCents(total) - tenderedCents(tenders));
}

// Change: what was tendered above the total, but never more than the cash tendered.
export function changeCents(total: number, tenders: Tender[]): number {
  const over = tenderedCents(tenders) - toCents(total);
  return Math.max(0, Math.min(over, tenderedCents(tenders, 'CASH')));
}

// The amounts offered for one tap, in cents.
export function suggestedCents(method: string, balance: number): number[] {
  if (balance <= 0) return [];
  if (method === 'CASH') {
    const out = [balance];
    for (const step of [50000, 100000, 500000, 1000000]) {
      const up = Math.ceil(balance / step) * step;
      if (!out.includes(up) && out.length < 4) out.push(up);
    }
    return out;
  }
  if (method === 'STORE_CREDIT') return [balance];
  const half = Math.round(balance / 2);
  return half > 0 && half !== balance ? [balance, half] : [balance];
}

// Why a tender cannot be added, or null. `creditLeft` is the customer's store credit in cents.
export function tenderError(method: string, amount: number, balance: number, creditLeft = 0): string | null {
  if (balance <= 0) return S.fullyTendered;
  if (!(amount > 0)) return S.amountAboveZero;
  if (method === 'STORE_CREDIT' && amount > creditLeft) return fill(S.storeCreditLeft, money(creditLeft / 100));
  if (method !== 'CASH' && amount > balance) return fill(S.cannotExceedBalance, methodLabel(method), money(balance / 100));
  return null;
}

// The amount being keyed: digits and one point with at most two decimals.
export function keyAmount(text: string, key: string): string {
  if (key === 'Backspace') return text.slice(0, -1);
  if (!/^[0-9.]$/.test(key)) return text;
  const next = text + key;
  return /^\d*(\.\d{0,2})?$/.test(next) ? next : text;
}

export function amountCents(text: string): number {
  const n = Number(text);
  return text === '' || Number.isNaN(n) ? 0 : Math.round(n * 100);
}

export interface Sale {
  quote: { id: string; quote_reference: string; amount: number; status: string };
  confirmation: { receipt: { receipt_reference: string } | null; change_due: number | null } | null;
  payment_error: string;
  offline: boolean;
}

// What a finished charge shows.
export type SaleOutcome =
  | { kind: 'paid'; receipt: string; offlineText: string | null }
  | { kind: 'failed'; error: string; quoteId: string; reference: string };

export function saleOutcome(sale: Sale, online: boolean): SaleOutcome {
  if (!sale.confirmation) {
    return {
      kind: 'failed',
      error: sale.payment_error || S.paymentFailed,
      quoteId: sale.quote.id,
      reference: sale.quote.quote_reference,
    };
  }
  return {
    kind: 'paid',
    receipt: sale.confirmation.receipt?.receipt_reference ?? sale.quote.quote_reference,
    offlineText: sale.offline ? (online ? S.savedSending : S.savedOffline) : null,
  };
}
