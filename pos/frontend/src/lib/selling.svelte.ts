// The terminal session: the register's carts, the active cart and line, and every change made to them,
// each one till operation whose answer replaces what the screen shows.
import { call } from './bridge';
import { app } from './app.svelte';
import { errorText } from './format';
import { playBeep } from './beeps';
import { approvalTargets } from './approvals';
import { S, fill } from './strings';
import {
  cartAfterDelete,
  catalogueCode,
  notFoundText,
  changedLine,
  chooseActiveCart,
  holdsOnLeaving,
  money,
  withCart,
  type Cart,
  type CartItem,
  type Product,
  type ScanAnswer,
} from './selling';

export interface TenderAccount {
  method: string;
  account_id: string;
}

export type Question =
  | { kind: 'conditions'; products: Product[]; code: string }
  | { kind: 'packs'; product: Product }
  | { kind: 'measure'; product: Product }
  | { kind: 'price'; product: Product; quantity: number }
  | { kind: 'catalogue'; item: { title: string; brand: string | null; code: string }; code: string };

class Selling {
  carts = $state<Cart[]>([]);
  activeId = $state<string | null>(null);
  selectedLine = $state<string | null>(null);
  busy = $state(false);
  scanError = $state('');
  question = $state<Question | null>(null);
  tenderAccounts = $state<TenderAccount[]>([]);
  registerName = $state('');
  // The product's quantity step, per variant, as scans and taps learn it.
  steps = new Map<string, number>();

  get active(): Cart | undefined {
    return this.carts.find((c) => c.id === this.activeId);
  }

  get selected(): CartItem | undefined {
    return this.active?.items.find((i) => i.id === this.selectedLine);
  }

  // One operation at a time: a second press while one runs does nothing.
  private async run<T>(work: () => Promise<T>): Promise<T | undefined> {
    if (this.busy) return undefined;
    this.busy = true;
    try {
      return await work();
    } catch (e) {
      app.fail(e);
      return undefined;
    } finally {
      this.busy = false;
    }
  }

  private show(cart: Cart, select = true): void {
    const before = this.carts.find((c) => c.id === cart.id);
    this.carts = withCart(this.carts, cart);
    this.activeId = cart.id;
    if (select) this.selectedLine = changedLine(before, cart);
    else if (!cart.items.some((i) => i.id === this.selectedLine)) this.selectedLine = null;
  }

  private loading: Promise<void> | null = null;

  // Overlapping reloads (the terminal shown again just as a sale finishes) share one.
  load(): Promise<void> {
    this.loading ??= this.reload().finally(() => (this.loading = null));
    return this.loading;
  }

  private async reload(): Promise<void> {
    if (!app.registerId) return;
    this.busy = true;
    try {
      const carts = (await call<Cart[]>('RegisterCarts', app.registerId)) ?? [];
      this.carts = carts;
      const pick = chooseActiveCart(carts, this.activeId);
      if (!pick) {
        this.show(await call<Cart>('OpenCart', app.registerId), false);
      } else {
        this.activeId = pick.id;
        if (pick.unhold) this.show(await call<Cart>('HoldCart', pick.id, false), false);
      }
    } catch (e) {
      app.notify('error', errorText(e, S.cartsFailed), {
        sticky: true,
        action: { label: S.retry, run: () => void this.load() },
      });
    } finally {
      this.busy = false;
    }
    void this.loadRegister();
  }

  private async loadRegister(): Promise<void> {
    try {
      const r = await call<{ name: string; tender_accounts: TenderAccount[] }>('Register', app.registerId);
      this.tenderAccounts = r?.tender_accounts ?? [];
      this.registerName = r?.name ?? '';
    } catch {
      // the payment screen falls back to cash
    }
  }

  reset(): void {
    this.carts = [];
    this.activeId = null;
    this.selectedLine = null;
    this.question = null;
    this.scanError = '';
  }

  async switchTo(id: string): Promise<void> {
    if (id === this.activeId) return;
    await this.run(async () => {
      const current = this.active;
      if (holdsOnLeaving(current)) this.carts = withCart(this.carts, await call<Cart>('HoldCart', current!.id, true));
      const chosen = this.carts.find((c) => c.id === id);
      if (chosen?.is_held) this.show(await call<Cart>('HoldCart', id, false), false);
      else this.activeId = id;
      this.selectedLine = null;
    });
  }

  async newCart(): Promise<void> {
    await this.run(async () => {
      const current = this.active;
      if (holdsOnLeaving(current)) this.carts = withCart(this.carts, await call<Cart>('HoldCart', current!.id, true));
      this.show(await call<Cart>('OpenCart', app.registerId), false);
    });
  }

  async deleteCart(): Promise<void> {
    const cart = this.active;
    if (!cart || this.busy) return;
    if (cart.items.length > 0) {
      const t = approvalTargets.deleteCart(cart.id);
      if (!(await app.requestApproval({ ...t, title: S.deleteCartTitle, detail: cartName(this.carts, cart) }))) return;
    }
    await this.run(async () => {
      await call('DeleteCart', cart.id);
      const next = cartAfterDelete(this.carts, cart.id);
      this.carts = this.carts.filter((c) => c.id !== cart.id);
      this.selectedLine = null;
      if (next) this.activeId = next;
      else this.show(await call<Cart>('OpenCart', app.registerId), false);
    });
  }

  // The cart an action works on: the active one, else the first not held, else a new one.
  private async cartId(): Promise<string> {
    if (this.active) return this.active.id;
    const free = this.carts.find((c) => !c.is_held);
    if (free) {
      this.activeId = free.id;
      return free.id;
    }
    const cart = await call<Cart>('OpenCart', app.registerId);
    this.show(cart, false);
    return cart.id;
  }

  // Enter on the search field. Resolves true when the code added something.
  async scan(code: string): Promise<boolean> {
    const text = code.trim();
    if (text === '') return false;
    this.scanError = '';
    const answer = await this.run(async () => call<ScanAnswer>('ScanItem', await this.cartId(), text, 1));
    if (!answer) return false;
    if (answer.conditions && answer.conditions.length > 0) {
      this.question = { kind: 'conditions', products: answer.conditions, code: text };
      return false;
    }
    if (answer.measure) {
      this.question = { kind: 'measure', product: answer.measure };
      return false;
    }
    if (answer.price) {
      this.question = { kind: 'price', product: answer.price, quantity: answer.price.scanned_quantity ?? 1 };
      return false;
    }
    if (answer.cart) {
      this.show(answer.cart);
      return true;
    }
    await this.notFoundScan(text, answer.message);
    return false;
  }

  // Not on the till: the code as text, then the shared catalogue for article numbers.
  private async notFoundScan(code: string, message: string): Promise<void> {
    const found = await this.run(async () => {
      const page = await call<{ products: Product[] }>('SearchProducts', app.registerId, code, '', '', 0);
      const products = page?.products ?? [];
      if (products.length === 1) {
        const cart = await call<Cart>('AddVariant', await this.cartId(), products[0].variant_id, 1);
        this.show(cart);
        return 'added';
      }
      if (products.length > 1) return 'several';
      if (!catalogueCode(code)) return '';
      const lookup = await call<{ item: { title: string; brand: string | null; code: string } | null; existing: boolean }>(
        'LookupCatalogue',
        app.registerId,
        code,
      );
      if (lookup?.existing) return fill(S.otherChannel, code);
      if (lookup?.item) {
        this.question = { kind: 'catalogue', item: lookup.item, code };
        return 'asked';
      }
      return '';
    });
    if (found === 'added' || found === 'asked' || found === 'several') return;
    this.notFound(found ? found : notFoundText(code, message));
  }

  async addFromCatalogue(code: string, price: number, quantity: number): Promise<boolean> {
    const product = await this.run(() => call<Product>('AddFromCatalogue', app.registerId, { code, price, quantity }));
    if (!product) return false;
    this.question = null;
    return this.addProduct(product);
  }

  // What a not-found scan shows under the field (with the error beep).
  notFound(message: string): void {
    this.scanError = message;
    playBeep('error');
  }

  // A product chosen from a dialog or the grid, with what it still needed.
  async addProduct(p: Product, quantity?: number, price?: number): Promise<boolean> {
    if (p.quantity_step > 0) this.steps.set(p.variant_id, p.quantity_step);
    const cart = await this.run(async () => {
      const id = await this.cartId();
      if (price !== undefined) return call<Cart>('AddPricedVariant', id, p.variant_id, quantity ?? 1, price);
      if (p.scanned_pack_id) return call<Cart>('AddPack', id, p.variant_id, p.scanned_pack_id, 1);
      return call<Cart>('AddVariant', id, p.variant_id, quantity ?? p.scanned_quantity ?? 1);
    });
    if (cart) this.show(cart);
    return !!cart;
  }

  async setQuantity(item: CartItem, quantity: number): Promise<void> {
    const cart = this.active;
    if (!cart) return;
    if (quantity <= 0) return this.removeLine(item);
    const next = await this.run(() => call<Cart>('SetItemQuantity', cart.id, item.id, quantity));
    if (next) this.show(next, false);
  }

  async removeLine(item: CartItem): Promise<void> {
    const cart = this.active;
    if (!cart || this.busy) return;
    const t = approvalTargets.removeItem(item.id);
    if (!(await app.requestApproval({ ...t, title: S.removeItemTitle, detail: item.title }))) return;
    const next = await this.run(() => call<Cart>('RemoveItem', cart.id, item.id));
    if (next) this.show(next, false);
  }

  // A cart-changing operation on the active cart, its answer shown.
  private async change(op: string, ...args: unknown[]): Promise<boolean> {
    const cart = this.active;
    if (!cart) return false;
    const next = await this.run(() => call<Cart>(op, cart.id, ...args));
    if (next) this.show(next, false);
    return !!next;
  }

  async overridePrice(item: CartItem, price: number, reason: string): Promise<boolean> {
    if (this.busy) return false;
    const t = approvalTargets.priceOverride(item.id, price);
    const detail = `${item.title}: ${money(item.unit_price)} → ${money(price)} · ${reason}`;
    if (!(await app.requestApproval({ ...t, title: S.overrideTitle, detail }))) return false;
    return this.change('OverridePrice', item.id, price, reason);
  }

  clearOverride(item: CartItem): Promise<boolean> {
    return this.change('ClearPriceOverride', item.id);
  }

  setPrice(item: CartItem, price: number): Promise<boolean> {
    return this.change('SetItemPrice', item.id, price);
  }

  applyPromotion(code: string): Promise<boolean> {
    return this.change('ApplyPromotionCode', code.trim());
  }

  async clearCart(): Promise<void> {
    const cart = this.active;
    if (!cart || this.busy || cart.items.length === 0) return;
    const t = approvalTargets.clearCart(cart.id);
    if (!(await app.requestApproval({ ...t, title: S.clearCartTitle, detail: cartName(this.carts, cart) }))) return;
    await this.change('ClearCart');
  }

  async setAdjustment(name: string, applied: boolean): Promise<void> {
    const cart = this.active;
    if (!cart || this.busy) return;
    if (!applied) {
      const t = approvalTargets.removeAdjustment(cart.id, name);
      if (!(await app.requestApproval({ ...t, title: S.removeAdjustmentTitle, detail: name }))) return;
    }
    await this.change('SetAdjustmentApplied', name, applied);
  }

  // After a sale: the sold cart leaves the tabs and another is made ready.
  async sold(cartId: string): Promise<void> {
    this.carts = this.carts.filter((c) => c.id !== cartId);
    if (this.activeId === cartId) this.activeId = null;
    this.selectedLine = null;
    await this.load();
  }
}

export function cartName(carts: Cart[], cart: Cart): string {
  return cart.label || fill(S.cartLabel, String(carts.indexOf(cart) + 1));
}

export const selling = new Selling();
