import { describe, expect, it, vi, beforeEach, afterEach } from 'vitest';
import { NoticeList, announce, lifetimeMs, type Notice, type Tone } from './notices';
import { beep, type AudioLike } from './beeps';
import { IdleTimer } from './idle';
import { rootFontPx } from './density';
import { looksLikeEmail } from './email';
import { CodeEntry } from './codes';
import { approvalTargets, cents, ApprovalGate } from './approvals';
import {
  cannotSellText,
  cashierLabel,
  floatAccepts,
  importedText,
  initials,
  managerLabel,
  preselectedManager,
  registerTag,
  type Cashier,
  type Register,
} from './labels';
import { errorText, latencyText, relativeTime, sizeText } from './format';
import { S } from './strings';

describe('notices', () => {
  let shown: Notice[];
  let sounds: string[];
  let list: NoticeList;
  beforeEach(() => {
    vi.useFakeTimers();
    shown = [];
    sounds = [];
    list = new NoticeList(
      (s) => (shown = s),
      (tone) => sounds.push(tone),
    );
  });
  afterEach(() => vi.useRealTimers());

  it('keeps at most three, dropping the oldest', () => {
    for (const m of ['one', 'two', 'three', 'four']) list.push('info', m);
    expect(shown.map((n) => n.message)).toEqual(['two', 'three', 'four']);
  });

  it('counts a repeat instead of showing it again and restarts its timer', () => {
    list.push('warning', 'careful');
    vi.advanceTimersByTime(4000);
    list.push('warning', 'careful');
    expect(shown).toHaveLength(1);
    expect(shown[0].count).toBe(2);
    vi.advanceTimersByTime(4000); // 8 s after the first, 4 s after the repeat
    expect(shown).toHaveLength(1);
    vi.advanceTimersByTime(500);
    expect(shown).toHaveLength(0);
    // same text, other tone: a notice of its own
    list.push('warning', 'same');
    list.push('error', 'same');
    expect(shown).toHaveLength(2);
  });

  it.each([
    ['error', 7000],
    ['warning', 4500],
    ['info', 3500],
    ['success', 2500],
  ] as [Tone, number][])('closes a %s notice after %i ms', (tone, ms) => {
    expect(lifetimeMs[tone]).toBe(ms);
    list.push(tone, 'x');
    vi.advanceTimersByTime(ms - 1);
    expect(shown).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(shown).toHaveLength(0);
  });

  it('keeps a sticky notice and pauses a hovered one until the pointer leaves', () => {
    list.push('warning', 'sticky', { sticky: true });
    const id = list.push('info', 'hovered');
    list.hover(id, true);
    vi.advanceTimersByTime(60_000);
    expect(shown.map((n) => n.message)).toEqual(['sticky', 'hovered']);
    list.hover(id, false);
    vi.advanceTimersByTime(3500);
    expect(shown.map((n) => n.message)).toEqual(['sticky']);
  });

  it('runs its action once and closes', () => {
    const run = vi.fn();
    const id = list.push('warning', 'offline', { sticky: true, action: { label: 'Retry', run } });
    list.runAction(id);
    list.runAction(id);
    expect(run).toHaveBeenCalledTimes(1);
    expect(shown).toHaveLength(0);
  });

  it('beeps for errors and warnings unless silent', () => {
    list.push('error', 'a');
    list.push('warning', 'b');
    list.push('warning', 'c', { silent: true });
    list.push('info', 'd');
    list.push('success', 'e');
    expect(sounds).toEqual(['error', 'warning']);
  });
});

describe('network announcements', () => {
  it.each([
    [null, 'online', null],
    [null, 'offline', S.nowOffline],
    ['online', 'offline', S.nowOffline],
    ['degraded', 'offline', S.nowOffline],
    ['offline', 'degraded', S.restoredSlow],
    ['online', 'degraded', S.becameSlow],
    ['offline', 'online', S.backOnline],
    ['degraded', 'online', S.stableAgain],
    ['online', 'online', null],
    ['checking', 'online', null],
  ])('%s → %s', (from, to, message) => {
    expect(announce(from, to)?.message ?? null).toBe(message);
  });

  it('makes going offline sticky with a retry and slowing down silent', () => {
    expect(announce('online', 'offline')).toMatchObject({ tone: 'warning', sticky: true, retry: true });
    expect(announce('online', 'degraded')).toMatchObject({ tone: 'warning', silent: true });
    expect(announce('offline', 'degraded')?.silent).toBeFalsy();
  });
});

describe('beeps', () => {
  function fakeAudio() {
    const events: string[] = [];
    const audio: AudioLike = {
      currentTime: 10,
      destination: 'speaker',
      createOscillator: () => {
        const osc = {
          type: '',
          frequency: { setValueAtTime: (v: number, t: number) => events.push(`hz ${v} @${t.toFixed(2)}`) },
          connect: () => undefined,
          start: (t: number) => events.push(`start ${osc.type} @${t.toFixed(2)}`),
          stop: (t: number) => events.push(`stop @${t.toFixed(2)}`),
        };
        return osc;
      },
      createGain: () => ({
        gain: {
          setValueAtTime: (v: number, t: number) => events.push(`gain ${v} @${t.toFixed(2)}`),
          exponentialRampToValueAtTime: (v: number, t: number) => events.push(`fade @${t.toFixed(2)}`),
        },
        connect: () => undefined,
      }),
    };
    return { audio, events };
  }

  it('sounds two square tones for an error and one for a warning', () => {
    const error = fakeAudio();
    beep(error.audio, 'error');
    expect(error.events).toEqual([
      'hz 330 @10.00',
      'gain 0.08 @10.00',
      'fade @10.12',
      'start square @10.00',
      'stop @10.12',
      'hz 220 @10.16',
      'gain 0.08 @10.16',
      'fade @10.34',
      'start square @10.16',
      'stop @10.34',
    ]);
    const warning = fakeAudio();
    beep(warning.audio, 'warning');
    expect(warning.events).toEqual(['hz 520 @10.00', 'gain 0.08 @10.00', 'fade @10.10', 'start square @10.00', 'stop @10.10']);
  });
});

describe('idle lock', () => {
  it('locks after fifteen quiet minutes, never while a lock screen shows, and input restarts the clock', () => {
    let now = 0;
    const idle = new IdleTimer(() => now);
    now = 15 * 60_000 - 1;
    expect(idle.shouldLock(false)).toBe(false);
    idle.touch();
    now += 15 * 60_000 - 1;
    expect(idle.shouldLock(false)).toBe(false);
    now += 1;
    expect(idle.shouldLock(false)).toBe(true);
    // already locked: no second lock, and the clock starts again for after the unlock
    expect(idle.shouldLock(true)).toBe(false);
    now += 60_000;
    expect(idle.shouldLock(false)).toBe(false);
  });
});

describe('density', () => {
  it.each([
    ['auto', 1100, 800, 14],
    ['auto', 1200, 720, 16],
    ['auto', 1920, 719, 14],
    ['auto', 1199, 1080, 14],
    ['compact', 1920, 1080, 14],
    ['normal', 800, 600, 16],
    ['large', 800, 600, 18],
    ['', 1920, 1080, 16],
  ])('%s at %i × %i is %i px', (setting, w, h, px) => {
    expect(rootFontPx(setting, w, h)).toBe(px);
  });
});

describe('e-mail rule', () => {
  it.each([
    ['a@b.c', true],
    ['manager@ledgerfoil.demo', true],
    ['first.last@sub.example.org', true],
    ['', false],
    ['a@b', false],
    ['@b.c', false],
    ['a@.c', false],
    ['a@b.', false],
    ['a b@c.d', false],
    ['a@b.c ', false],
    ['ab.c', false],
  ])('%j → %s', (email, ok) => {
    expect(looksLikeEmail(email)).toBe(ok);
  });
});

describe('code boxes', () => {
  it('submits once at the sixth digit and ignores what follows', () => {
    const done = vi.fn();
    const entry = new CodeEntry(done);
    for (const d of '12345') entry.press(d);
    expect(done).not.toHaveBeenCalled();
    entry.press('6');
    entry.press('7');
    entry.input(2, '9');
    expect(done).toHaveBeenCalledTimes(1);
    expect(done).toHaveBeenCalledWith('123456');
  });

  it('spreads a pasted code from the box it lands in, skipping what is not a digit', () => {
    const done = vi.fn();
    const entry = new CodeEntry(done);
    entry.input(0, '1');
    entry.input(1, ' 23-45 6789');
    expect(done).toHaveBeenCalledWith('123456');
    const partial = new CodeEntry(done);
    partial.input(2, 'ab7c8');
    expect(partial.digits).toEqual(['', '', '7', '8', '', '']);
    expect(partial.focus).toBe(4);
  });

  it('moves with backspace and the arrows and takes a retyped code after a failure', () => {
    const done = vi.fn();
    const entry = new CodeEntry(done);
    entry.input(0, '12');
    entry.backspace(2); // empty box: clears the one before
    expect(entry.digits.slice(0, 2)).toEqual(['1', '']);
    expect(entry.focus).toBe(1);
    entry.move(0, -1);
    expect(entry.focus).toBe(0);
    entry.move(5, 1);
    expect(entry.focus).toBe(5);
    entry.input(1, '23456');
    expect(done).toHaveBeenLastCalledWith('123456');
    entry.clear();
    entry.input(0, '654321');
    expect(done).toHaveBeenCalledTimes(2);
    expect(done).toHaveBeenLastCalledWith('654321');
  });
});

const person = (over: Partial<Cashier>): Cashier => ({
  id: 'x',
  name: 'Ann Lee',
  email: 'ann@example.com',
  role: 'cashier',
  expires_at: '',
  expired: false,
  locked_until: '',
  ...over,
});

describe('labels', () => {
  it.each([
    [{}, S.cashier, S.registerManager],
    [{ role: 'manager' }, S.manager, S.registerManager],
    [{ role: 'manager', expired: true, locked_until: '2030-01-01T00:00:00Z' }, S.pinExpired, S.pinExpired],
    [{ locked_until: '2030-01-01T00:00:00Z' }, S.lockedTryLater, S.lockedTryLater],
  ])('%j', (over, cashier, manager) => {
    expect(cashierLabel(person(over))).toBe(cashier);
    expect(managerLabel(person(over))).toBe(manager);
  });

  it('chooses the manager only when exactly one can approve', () => {
    const ann = person({ id: 'ann' });
    const locked = person({ id: 'bo', locked_until: '2030-01-01T00:00:00Z' });
    expect(preselectedManager([ann])).toBe(ann);
    expect(preselectedManager([ann, locked])).toBeNull();
    expect(preselectedManager([locked])).toBeNull();
    expect(preselectedManager([person({ expired: true })])).toBeNull();
    expect(preselectedManager([])).toBeNull();
  });

  it.each([
    ['Alex Morgan', 'AM'],
    ['  cher  ', 'C'],
    ['Mary Ann de Vries', 'MV'],
    ['', '?'],
  ])('initials of %j are %s', (name, out) => {
    expect(initials(name)).toBe(out);
  });

  const register = (over: Partial<Register>): Register => ({
    id: 'r',
    code: 'FRONT',
    name: 'Front',
    location_name: 'Shop',
    channel_name: 'In store',
    is_active: true,
    current_shift: null,
    quotes_ready: true,
    quotes_issue: null,
    ...over,
  });

  it('tags registers that cannot be chosen and says why one cannot sell', () => {
    expect(registerTag(register({}))).toBe('');
    expect(registerTag(register({ current_shift: { id: 's' }, quotes_ready: false }))).toBe(S.inUse);
    expect(registerTag(register({ quotes_ready: false }))).toBe(S.quotesOff);
    expect(cannotSellText(register({ quotes_ready: false, quotes_issue: 'no price book yet' }))).toBe(
      "No price book yet, so this register can't take sales. Ask a manager to enable Quotes.",
    );
    expect(cannotSellText(register({ quotes_ready: false }))).toBe(
      "Quotes are not available for this project, so this register can't take sales. Ask a manager to enable Quotes.",
    );
  });

  it.each([
    ['', true],
    ['12', true],
    ['12.', true],
    ['12.3', true],
    ['.50', true],
    ['12.345', false],
    ['1.2.3', false],
    ['-1', false],
    ['1e3', false],
    ['1,5', false],
  ])('opening float %j accepted: %s', (text, ok) => {
    expect(floatAccepts(text)).toBe(ok);
  });

  it.each([
    [{ cashiers: 4, has_cashiers: true, products: 0, categories: 0 }, 'Imported 4 offline cashiers.'],
    [{ cashiers: 0, has_cashiers: true, products: 0, categories: 0 }, 'Imported 0 offline cashiers.'],
    [{ cashiers: 1, has_cashiers: true, products: 2000, categories: 1 }, 'Imported 1 offline cashier, 2,000 products, 1 category.'],
    [{ cashiers: 0, has_cashiers: false, products: 0, categories: 0 }, S.syncFileImported],
  ])('import of %j', (counts, out) => {
    expect(importedText({ records: 0, ...counts })).toBe(out);
  });
});

describe('approval targets', () => {
  it.each([
    [2.005, '2.01'],
    [12.5, '12.50'],
    [12.499, '12.50'],
    [0.1 + 0.2, '0.30'],
    [13, '13.00'],
    [0.004, '0.00'],
    [-2.005, '-2.01'],
    [-0.001, '0.00'],
    [1e-7, '0.00'],
    [1e6, '1000000.00'],
  ])('%d is written %s', (amount, text) => {
    expect(cents(amount)).toBe(text);
  });

  it('binds each action to its target', () => {
    expect(approvalTargets.deleteCart('c1')).toEqual({ action: 'delete_cart', target: 'c1' });
    expect(approvalTargets.clearCart('c1')).toEqual({ action: 'clear_cart', target: 'c1' });
    expect(approvalTargets.removeItem('l1')).toEqual({ action: 'remove_item', target: 'l1' });
    expect(approvalTargets.priceOverride('l1', 12.5)).toEqual({ action: 'price_override', target: 'l1:12.50' });
    expect(approvalTargets.discount('c1', 'l1', 'percent', 10)).toEqual({ action: 'discount', target: 'c1:l1:percent:10.00' });
    expect(approvalTargets.discount('c1', null, 'amount', 2.005).target).toBe('c1::amount:2.01');
    expect(approvalTargets.removeAdjustment('c1', 'Service')).toEqual({ action: 'remove_adjustment', target: 'c1:Service' });
    expect(approvalTargets.returnSale('r-12ab').target).toBe('return:R-12AB');
    expect(approvalTargets.voidReturn('rn-9x').target).toBe('return-void:RN-9X');
    expect(approvalTargets.layawayRefund('q-1a').target).toBe('layaway-refund:Q-1A');
  });

  it('opens one prompt at a time, lets through what needs none, and takes an error as needed', async () => {
    const shown: (string | null)[] = [];
    const gate = new ApprovalGate((r) => shown.push(r?.action ?? null));
    const ask = { action: 'delete_cart', target: 'c1', title: 'Delete cart', detail: '' };

    await expect(gate.request(ask, async () => false)).resolves.toBe(true);
    expect(shown).toEqual([]);

    const first = gate.request(ask, async () => {
      throw new Error('offline');
    });
    await vi.waitFor(() => expect(gate.open).not.toBeNull());
    await expect(gate.request({ ...ask, action: 'clear_cart' }, async () => true)).resolves.toBe(false);
    gate.settle(true);
    await expect(first).resolves.toBe(true);

    const refused = gate.request(ask, async () => true);
    await vi.waitFor(() => expect(gate.open).not.toBeNull());
    gate.settle(false);
    await expect(refused).resolves.toBe(false);
    expect(shown).toEqual(['delete_cart', null, 'delete_cart', null]);
  });
});

describe('formats', () => {
  it('writes errors with a capital, or the fallback', () => {
    expect(errorText(new Error('that code is not correct'))).toBe('That code is not correct');
    expect(errorText(new Error(''))).toBe(S.fallbackError);
    expect(errorText(null, S.loginFailed)).toBe(S.loginFailed);
  });

  it.each([
    [0, '0 ms'],
    [999, '999 ms'],
    [1000, '1.0 s'],
    [1260, '1.3 s'],
  ])('latency %i is %s', (ms, out) => {
    expect(latencyText(ms)).toBe(out);
  });

  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [5 * 1024 * 1024, '5.0 MB'],
  ])('size %i is %s', (bytes, out) => {
    expect(sizeText(bytes)).toBe(out);
  });

  it('writes times relative to now', () => {
    const now = Date.parse('2026-05-01T10:00:00Z');
    expect(relativeTime('', now)).toBe('Never');
    expect(relativeTime('2026-05-01T09:59:58Z', now)).toBe('Just now');
    expect(relativeTime('2026-05-01T09:59:30Z', now)).toBe('30 s ago');
    expect(relativeTime('2026-05-01T09:15:00Z', now)).toBe('45 min ago');
    expect(relativeTime('2026-04-30T10:00:00Z', now)).toBe(new Date('2026-04-30T10:00:00Z').toLocaleString());
  });
});

describe('preferences', () => {
  it('keeps the keypad shown unless hidden, and each screen its own register', async () => {
    const { keypadVisible, setKeypadVisible, lastRegister, setLastRegister } = await import('./prefs');
    const kept = new Map<string, string>();
    const store = { getItem: (k: string) => kept.get(k) ?? null, setItem: (k: string, v: string) => void kept.set(k, v) };
    expect(keypadVisible(store)).toBe(true);
    setKeypadVisible(false, store);
    expect(kept.get('pos.keypadVisible')).toBe('0');
    expect(keypadVisible(store)).toBe(false);
    setKeypadVisible(true, store);
    expect(keypadVisible(store)).toBe(true);
    setLastRegister('stock', 'r1', store);
    setLastRegister('reports', 'r2', store);
    expect([lastRegister('stock', store), lastRegister('reports', store)]).toEqual(['r1', 'r2']);
    expect([...kept.keys()].sort()).toEqual(['pos.keypadVisible', 'pos.reportsRegister', 'pos.stockRegister']);
    const refusing = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('denied');
      },
    };
    expect(keypadVisible(refusing)).toBe(true);
    expect(() => setKeypadVisible(false, refusing)).not.toThrow();
  });
});

describe('global keys and menu actions', async () => {
  const { keyOutcome, menuOutcome } = await import('./keys');
  const at = (screen: string, locked = false) => ({ signedIn: true, locked, screen });

  it.each([
    ['reports', at('payment'), { kind: 'finish-first' }],
    ['dashboard', at('close-shift'), { kind: 'finish-first' }],
    ['sign-out', at('payment'), { kind: 'sign-out' }],
    ['export', at('payment'), { kind: 'export' }],
    ['lock', at('close-shift'), { kind: 'lock' }],
    ['sign-out', at('dashboard', true), { kind: 'sign-out' }],
    ['lock', at('dashboard', true), { kind: 'ignore' }],
    ['sync', at('terminal', true), { kind: 'ignore' }],
    ['dashboard', at('terminal'), { kind: 'open', screen: 'dashboard' }],
    ['sign-out', { signedIn: false, locked: false, screen: 'login' }, { kind: 'ignore' }],
  ])('menu %s on %j', (action, state, out) => {
    expect(menuOutcome(action, state)).toEqual(out);
  });

  it.each([
    ['F6', at('dashboard'), { kind: 'ignore' }],
    ['F6', at('terminal'), { kind: 'open', screen: 'customer-display' }],
    ['F6', at('customer-display'), { kind: 'open', screen: 'terminal' }],
    ['F6', at('terminal', true), { kind: 'ignore' }],
    ['F10', at('dashboard'), { kind: 'lock' }],
    ['F10', at('dashboard', true), { kind: 'ignore' }],
    ['F10', { signedIn: false, locked: false, screen: 'login' }, { kind: 'ignore' }],
    ['Enter', at('dashboard'), { kind: 'ignore' }],
  ])('key %s on %j', (key, state, out) => {
    expect(keyOutcome(key, state)).toEqual(out);
  });
});
