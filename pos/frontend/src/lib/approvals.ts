// What a manager's approval is bound to, for each action that may need one. The till checks the
// approval against the same text, so amounts are written exactly as it writes them: the shortest
// decimal that reads back as the number, rounded half away from zero to cents (2.005 is "2.01",
// where binary arithmetic would give "2.00").

export function cents(amount: number): string {
  const negative = amount < 0;
  const plain = String(Math.abs(amount));
  // exponent notation: below a millionth, which is no cent at all, or too large for any till
  if (/e/i.test(plain)) return Math.abs(amount) < 1 ? '0.00' : amount.toFixed(2);
  const [whole, fraction = ''] = plain.split('.');
  let hundredths = BigInt(whole + fraction.padEnd(2, '0').slice(0, 2));
  if (fraction.length > 2 && fraction[2] >= '5') hundredths += 1n;
  const digits = hundredths.toString().padStart(3, '0');
  const text = `${digits.slice(0, -2)}.${digits.slice(-2)}`;
  return negative && hundredths !== 0n ? `-${text}` : text;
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
