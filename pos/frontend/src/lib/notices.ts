// Notices: at most three on screen, repeats counted instead of stacked, each closing after its
// tone's lifetime unless sticky or hovered. Timers are injected so tests can run the clock.
import { S } from './strings';

export type Tone = 'error' | 'warning' | 'info' | 'success';

export interface NoticeAction {
  label: string;
  run: () => void;
}

export interface Notice {
  id: number;
  tone: Tone;
  message: string;
  count: number;
  sticky: boolean;
  action?: NoticeAction;
}

export interface NoticeOptions {
  sticky?: boolean;
  silent?: boolean;
  action?: NoticeAction;
  ms?: number; // a lifetime of its own
}

export const lifetimeMs: Record<Tone, number> = { error: 7000, warning: 4500, info: 3500, success: 2500 };

export const titles: Record<Tone, string> = {
  error: S.titleError,
  warning: S.titleWarning,
  info: S.titleInfo,
  success: S.titleSuccess,
};

export const maxShown = 3;

export interface Timers {
  set(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

const realTimers: Timers = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

interface Entry {
  notice: Notice;
  ms: number;
  timer: unknown;
  paused: boolean;
}

export class NoticeList {
  private entries: Entry[] = [];
  private nextId = 1;

  constructor(
    private readonly changed: (shown: Notice[]) => void,
    private readonly sound: (tone: 'error' | 'warning') => void = () => {},
    private readonly timers: Timers = realTimers,
  ) {}

  get shown(): Notice[] {
    return this.entries.map((e) => e.notice);
  }

  push(tone: Tone, message: string, options: NoticeOptions = {}): number {
    if (!options.silent && (tone === 'error' || tone === 'warning')) this.sound(tone);
    const same = this.entries.find((e) => e.notice.tone === tone && e.notice.message === message);
    if (same) {
      same.notice = { ...same.notice, count: same.notice.count + 1 };
      this.arm(same);
      this.emit();
      return same.notice.id;
    }
    const entry: Entry = {
      notice: {
        id: this.nextId++,
        tone,
        message,
        count: 1,
        sticky: options.sticky ?? false,
        action: options.action,
      },
      ms: options.ms ?? lifetimeMs[tone],
      timer: undefined,
      paused: false,
    };
    this.entries.push(entry);
    while (this.entries.length > maxShown) this.drop(this.entries[0]);
    this.arm(entry);
    this.emit();
    return entry.notice.id;
  }

  close(id: number): void {
    const entry = this.entries.find((e) => e.notice.id === id);
    if (entry) {
      this.drop(entry);
      this.emit();
    }
  }

  // Closes the shown notice with this text, if any (a state it announced has ended).
  closeMessage(message: string): void {
    const entry = this.entries.find((e) => e.notice.message === message);
    if (entry) this.close(entry.notice.id);
  }

  clear(): void {
    for (const e of [...this.entries]) this.drop(e);
    this.emit();
  }

  runAction(id: number): void {
    const entry = this.entries.find((e) => e.notice.id === id);
    if (!entry) return;
    this.close(id);
    entry.notice.action?.run();
  }

  // Hovering pauses the timer; leaving starts the whole lifetime again.
  hover(id: number, over: boolean): void {
    const entry = this.entries.find((e) => e.notice.id === id);
    if (!entry) return;
    entry.paused = over;
    if (over) this.disarm(entry);
    else this.arm(entry);
  }

  private arm(entry: Entry): void {
    this.disarm(entry);
    if (entry.notice.sticky || entry.paused) return;
    entry.timer = this.timers.set(() => this.close(entry.notice.id), entry.ms);
  }

  private disarm(entry: Entry): void {
    if (entry.timer !== undefined) this.timers.clear(entry.timer);
    entry.timer = undefined;
  }

  private drop(entry: Entry): void {
    this.disarm(entry);
    this.entries = this.entries.filter((e) => e !== entry);
  }

  private emit(): void {
    this.changed(this.shown);
  }
}

// What a change of network state announces. Leaving offline also closes the offline notice.
export interface Announcement {
  tone: Tone;
  message: string;
  sticky?: boolean;
  silent?: boolean;
  retry?: boolean;
}

export function announce(from: string | null, to: string): Announcement | null {
  if (from === to || from === null) {
    // The first state the page hears is its starting point, except that being offline is news.
    return from === null && to === 'offline' ? offlineNotice : null;
  }
  if (to === 'offline') return offlineNotice;
  if (from === 'offline' && to === 'degraded') return { tone: 'warning', message: S.restoredSlow };
  if (from === 'online' && to === 'degraded') return { tone: 'warning', message: S.becameSlow, silent: true };
  if (from === 'offline' && to === 'online') return { tone: 'success', message: S.backOnline };
  if (from === 'degraded' && to === 'online') return { tone: 'success', message: S.stableAgain };
  return null;
}

const offlineNotice: Announcement = { tone: 'warning', message: S.nowOffline, sticky: true, retry: true };
