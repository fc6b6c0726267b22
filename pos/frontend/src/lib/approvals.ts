// What a manager's approval is bound to, for each action that may need one. Amounts are rounded to
// cents first, so the till and the prompt agree on the same text.

export function cents(amount: number): string {
  return (Math.round(amount * 100) / 100).toFixed(2);
}

export const approvalTargets = {
  deleteCart: (cartId: string) => ({ action: 'delete_cart', target: cartId }),
  clearCart: (cartId: string) => ({ action: 'clear_cart', target: cartId }),
  removeItem: (lineId: string) => ({ action: 'remove_item', target: lineId }),
  priceOverride: (lineId: string, price: number) => ({ action: 'price_override', target: `${lineId}:${cents(price)}` }),
  discount: (cartId: string, lineId: string | null, type: string, value: number) => ({
    action: 'discount',
    target: [cartId, lineId ?? '', type, cents(value)].join(':'),
  }),
  removeAdjustment: (cartId: string, name: string) => ({ action: 'remove_adjustment', target: `${cartId}:${name}` }),
  returnSale: (receipt: string) => ({ action: 'return', target: `return:${receipt.toUpperCase()}` }),
  voidReturn: (note: string) => ({ action: 'return', target: `return-void:${note.toUpperCase()}` }),
  layawayRefund: (quote: string) => ({ action: 'return', target: `layaway-refund:${quote.toUpperCase()}` }),
};

export interface ApprovalRequest {
  action: string;
  target: string;
  title: string;
  detail: string;
}

// One prompt at a time: a second request while one is open is refused at once.
export class ApprovalGate {
  private pending: { request: ApprovalRequest; settle: (approved: boolean) => void } | null = null;

  constructor(private readonly show: (request: ApprovalRequest | null) => void) {}

  get open(): ApprovalRequest | null {
    return this.pending?.request ?? null;
  }

  // Resolves true once approved; false when refused, cancelled, or another prompt is open.
  // `required` answers whether this till needs an approval now; its failure counts as yes.
  async request(request: ApprovalRequest, required: () => Promise<boolean>): Promise<boolean> {
    if (this.pending) return false;
    let needed = true;
    try {
      needed = await required();
    } catch {
      needed = true;
    }
    if (!needed) return true;
    if (this.pending) return false;
    return new Promise<boolean>((resolve) => {
      this.pending = { request, settle: resolve };
      this.show(request);
    });
  }

  settle(approved: boolean): void {
    const p = this.pending;
    if (!p) return;
    this.pending = null;
    this.show(null);
    p.settle(approved);
  }
}
