// What the global keys and the menu's actions do on each screen, apart from doing it.

export type MenuOutcome =
  | { kind: 'ignore' }
  | { kind: 'sign-out' | 'lock' | 'sync' | 'export' | 'import' | 'finish-first' }
  | { kind: 'open'; screen: string };

const busyScreens = ['payment', 'close-shift'];

// Screens that exist so far; actions for the others wait for them.
const openable = ['dashboard'];

export function menuOutcome(action: string, state: { signedIn: boolean; locked: boolean; screen: string }): MenuOutcome {
  if (!state.signedIn) return { kind: 'ignore' };
  if (action === 'sign-out') return { kind: 'sign-out' };
  if (state.locked) return { kind: 'ignore' };
  if (action === 'lock' || action === 'sync' || action === 'export' || action === 'import') return { kind: action };
  if (busyScreens.includes(state.screen)) return { kind: 'finish-first' };
  if (openable.includes(action)) return { kind: 'open', screen: action };
  return { kind: 'ignore' };
}

export type KeyOutcome = { kind: 'ignore' } | { kind: 'lock' } | { kind: 'open'; screen: string };

export function keyOutcome(key: string, state: { signedIn: boolean; locked: boolean; screen: string }): KeyOutcome {
  if (!state.signedIn || state.locked) return { kind: 'ignore' };
  if (key === 'F10') return { kind: 'lock' };
  if (key === 'F6') {
    if (state.screen === 'terminal') return { kind: 'open', screen: 'customer-display' };
    if (state.screen === 'customer-display') return { kind: 'open', screen: 'terminal' };
  }
  return { kind: 'ignore' };
}
