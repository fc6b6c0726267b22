// The one way the front-end reaches its till: operation calls and window events.
//
// Screens import only `call`, `on` and `windowInfo`. What carries them is a `Transport`; in a browser
// it is loopback HTTP to the browser shell, and the desktop shell swaps in its own with `useTransport`.

export interface WindowInfo {
  window: number;
  name: string; // "till-" + till id
  title: string;
}

export type EventHandler = (data: unknown) => void;

export interface Transport {
  call(operation: string, args: unknown[]): Promise<unknown>;
  windowInfo(): Promise<WindowInfo>;
  // Returns a function that ends the subscription.
  subscribe(event: string, handler: EventHandler): () => void;
}

// A failed call. `message` is the till's sentence as it stands; empty when there was none.
export class BridgeError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'BridgeError';
  }
}

// Browser mode: the page address carries `window` and `token`; the token is the bearer of every
// request. EventSource cannot send headers, so the event stream alone takes the token as a query.
class HttpTransport implements Transport {
  private readonly token: string;
  private readonly window: string;
  private source: EventSource | null = null;

  constructor(search: string) {
    const params = new URLSearchParams(search);
    this.token = params.get('token') ?? '';
    this.window = params.get('window') ?? '';
  }

  async call(operation: string, args: unknown[]): Promise<unknown> {
    return this.request(`/api/call/${encodeURIComponent(operation)}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(args),
    });
  }

  async windowInfo(): Promise<WindowInfo> {
    const info = (await this.request('/api/window', { method: 'GET' })) as WindowInfo;
    // A secret pasted under another window's address would show one till and act on another.
    if (this.window !== '' && String(info.window) !== this.window) {
      throw new BridgeError('this address belongs to another till window');
    }
    return info;
  }

  subscribe(event: string, handler: EventHandler): () => void {
    if (!this.source) {
      this.source = new EventSource(`/api/events?token=${encodeURIComponent(this.token)}`);
    }
    const listener = (e: Event) => {
      let data: unknown = null;
      try {
        data = JSON.parse((e as MessageEvent<string>).data);
      } catch {
        return; // a broken event is not worth a broken screen
      }
      handler(data);
    };
    const source = this.source;
    source.addEventListener(event, listener);
    return () => source.removeEventListener(event, listener);
  }

  private async request(path: string, init: RequestInit): Promise<unknown> {
    let response: Response;
    try {
      response = await fetch(path, {
        ...init,
        headers: { ...(init.headers as Record<string, string>), Authorization: `Bearer ${this.token}` },
        cache: 'no-store',
      });
    } catch {
      throw new BridgeError('');
    }
    const text = await response.text();
    let body: unknown = null;
    if (text !== '') {
      try {
        body = JSON.parse(text);
      } catch {
        throw new BridgeError('');
      }
    }
    if (!response.ok) {
      const error = (body as { error?: unknown } | null)?.error;
      throw new BridgeError(typeof error === 'string' ? error : '');
    }
    return body;
  }
}

let transport: Transport | null = null;

function current(): Transport {
  transport ??= new HttpTransport(window.location.search);
  return transport;
}

export function useTransport(t: Transport): void {
  transport = t;
}

export function call<T>(operation: string, ...args: unknown[]): Promise<T> {
  return current().call(operation, args) as Promise<T>;
}

export function on<T>(event: string, handler: (data: T) => void): () => void {
  return current().subscribe(event, handler as EventHandler);
}

export function windowInfo(): Promise<WindowInfo> {
  return current().windowInfo();
}
