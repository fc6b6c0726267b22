// The idle lock: 15 minutes without input, checked every 30 seconds while someone is signed in.
export const idleLimitMs = 15 * 60 * 1000;
export const idleCheckMs = 30 * 1000;

export class IdleTimer {
  private last: number;

  constructor(
    private readonly now: () => number,
    private readonly limitMs = idleLimitMs,
  ) {
    this.last = now();
  }

  touch(): void {
    this.last = this.now();
  }

  // Whether a check now should lock. A shown lock screen is never locked again, and the clock restarts
  // for when it is gone.
  shouldLock(locked: boolean): boolean {
    if (locked) {
      this.touch();
      return false;
    }
    return this.now() - this.last >= this.limitMs;
  }
}

// The input that counts as activity.
export const activityEvents = ['keydown', 'pointermove', 'pointerdown', 'click', 'wheel', 'touchstart'] as const;
