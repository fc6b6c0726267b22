// The only things the page keeps in the web view's local storage: three preferences of the person
// at this till. Sessions, tokens and anything secret never go there.
export const prefKeys = {
  keypadVisible: 'pos.keypadVisible',
  stockRegister: 'pos.stockRegister',
  reportsRegister: 'pos.reportsRegister',
} as const;

type Store = Pick<Storage, 'getItem' | 'setItem'>;

function read(store: Store, key: string): string | null {
  try {
    return store.getItem(key);
  } catch {
    return null; // storage refused: the defaults stand
  }
}

function write(store: Store, key: string, value: string): void {
  try {
    store.setItem(key, value);
  } catch {
    // a preference that cannot be kept is only lost, never an error for the till
  }
}

// Absent means shown.
export function keypadVisible(store: Store = localStorage): boolean {
  return read(store, prefKeys.keypadVisible) !== '0';
}

export function setKeypadVisible(visible: boolean, store: Store = localStorage): void {
  write(store, prefKeys.keypadVisible, visible ? '1' : '0');
}

export function lastRegister(screen: 'stock' | 'reports', store: Store = localStorage): string {
  return read(store, screen === 'stock' ? prefKeys.stockRegister : prefKeys.reportsRegister) ?? '';
}

export function setLastRegister(screen: 'stock' | 'reports', registerId: string, store: Store = localStorage): void {
  write(store, screen === 'stock' ? prefKeys.stockRegister : prefKeys.reportsRegister, registerId);
}
