// Labels and small choices of the sign-in, approval and dashboard screens.
import { S, fill } from './strings';
import { capitalise, plural } from './format';

// An offline cashier or register manager (`OfflineCashiers`, `ApprovalManagers`).
export interface Cashier {
  id: string;
  name: string;
  email: string;
  role: string;
  expires_at: string;
  expired: boolean;
  locked_until: string;
}

export function initials(name: string): string {
  const words = name.trim().split(/\s+/).filter((w) => w !== '');
  if (words.length === 0) return '?';
  const first = words[0][0];
  const last = words.length > 1 ? words[words.length - 1][0] : '';
  return (first + last).toUpperCase();
}

// The till sends `locked_until` only while a lock is in force by its own clock, which is the one
// that counts (the page's may be wrong).
export function isLocked(c: Cashier): boolean {
  return c.locked_until !== '';
}

export function cashierLabel(c: Cashier): string {
  if (c.expired) return S.pinExpired;
  if (isLocked(c)) return S.lockedTryLater;
  return c.role === 'manager' ? S.manager : S.cashier;
}

export function managerLabel(c: Cashier): string {
  if (c.expired) return S.pinExpired;
  if (isLocked(c)) return S.lockedTryLater;
  return S.registerManager;
}

export function managerUsable(c: Cashier): boolean {
  return !c.expired && !isLocked(c);
}

// With exactly one manager who can approve, the prompt picks them; otherwise the person does.
export function preselectedManager(managers: Cashier[]): Cashier | null {
  return managers.length === 1 && managerUsable(managers[0]) ? managers[0] : null;
}

// A register as `Registers` answers it (only what the dashboard reads).
export interface Register {
  id: string;
  code: string;
  name: string;
  location_name: string;
  channel_name: string;
  is_active: boolean;
  current_shift: unknown;
  quotes_ready: boolean;
  quotes_issue: string | null;
}

export function matchesSearch(r: Register, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (q === '') return true;
  return [r.name, r.code, r.location_name].some((field) => (field ?? '').toLowerCase().includes(q));
}

export function registerTag(r: Register): string {
  if (r.current_shift) return S.inUse;
  if (!r.quotes_ready) return S.quotesOff;
  return '';
}

export function cannotSellText(r: Register): string {
  const reason = r.quotes_issue && r.quotes_issue.trim() !== '' ? r.quotes_issue : S.noQuotesReason;
  return capitalise(reason) + S.cannotSell;
}

// The opening float as typed: digits and one decimal point, at most two decimals.
export function floatAccepts(text: string): boolean {
  return /^\d*(\.\d{0,2})?$/.test(text);
}

export function floatValue(text: string): number | null {
  if (text === '' || text === '.' || !floatAccepts(text)) return null;
  return Number(text);
}

// The counts an import brought, in the order the person reads them.
export interface SyncResult {
  records: number;
  products: number;
  categories: number;
  cashiers: number;
  has_cashiers: boolean;
}

export function importedText(r: SyncResult): string {
  const parts: string[] = [];
  if (r.has_cashiers || r.cashiers > 0) parts.push(plural(r.cashiers, 'offline cashier', 'offline cashiers'));
  if (r.products > 0) parts.push(plural(r.products, 'product', 'products'));
  if (r.categories > 0) parts.push(plural(r.categories, 'category', 'categories'));
  return parts.length === 0 ? S.syncFileImported : fill(S.imported, parts.join(', '));
}

export function exportedText(r: SyncResult): string {
  return fill(S.syncFileSaved, plural(r.records, 'record', 'records'));
}
