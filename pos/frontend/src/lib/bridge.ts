// The one way the front-end reaches its till: operation calls and window events.
//
// Screens import only `call`, `on`, `windowInfo` and the file helpers below. What carries them is a
// `Transport`; in a browser it is loopback HTTP to the browser shell, and the desktop shell swaps in
// its own with `useTransport`.
//
// Files: the desktop has native file dialogs; a browser has none, so there the page hands the till the
// file to import (`uploadFile`, then the import operation, whose open dialog takes that file) and
// fetches what the till saved when the "file:download" event names it (`downloadFile`, once the saving
// operation has returned).

export interface WindowInfo {
  window: number;
  name: string; // "till-" + till id
  title: string;
}

export type EventHandler = (data: unknown) => void;

// The "file:download" event: a file the till saves (or has saved) for this window.
export interface FileOffer {
  name: string;
  url: string;
}

// The largest file the browser shell takes: one byte over the largest sync file.
export const maxUploadBytes = 268_435_457;

export interface Transport {
  call(operation: string, args: unknown[]): Promise<unknown>;
  windowInfo(): Promise<WindowInfo>;
  // Returns a function that ends the subscription.
  subscribe(event: string, handler: EventHandler): () => void;
  // Only where the page, not a native dialog, chooses and keeps files.
  upload?(file: Blob): Promise<string>;
  download?(offer: FileOffer): Promise<void>;
}

// A failed call. `message` is the till's sentence as it stands; empty when there was none.
export class BridgeError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'BridgeError';
  }
}

const sessionKey = 'ledgerfoil.window';

// Browser mode: the page address carries `window` and `token`; the token is the bearer of every
// request. EventSource cannot send headers, so the event stream alone takes the token as a query.
class HttpTransport implements Transport {
  private readonly token: string;
  private readonly window: string;
  private source: EventSource | null = null;

  constructor(search: string) {
    const params = new URLSearchParams(search);
    const fromAddress = params.get('token');
    // The secret moves from the address to the tab's session storage, so that it is neither shown,
    // nor bookmarked, nor kept in the history; a reload finds it there.
    if (fromAddress !== null) {
      this.token = fromAddress;
      this.window = params.get('window') ?? '';
      try {
        sessionStorage.setItem(sessionKey, JSON.stringify({ token: this.token, window: this.window }));
      } catch {
        // storage refused: this page still works until it is reloaded
      }
      params.delete('token');
      const rest = params.toString();
      history.replaceState(history.state, '', window.location.pathname + (rest ? `?${rest}` : '') + window.location.hash);
    } else {
      let kept: { token?: string; window?: string } = {};
      try {
        kept = JSON.parse(sessionStorage.getItem(sessionKey) ?? '{}') as typeof kept;
      } catch {
        kept = {};
      }
      this.token = kept.token ?? '';
      this.window = params.get('window') ?? kept.window ?? '';
    }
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

  async upload(file: Blob): Promise<string> {
    // Refused from its size alone, the server closes the connection before the browser shows why.
    if (file.size > maxUploadBytes) {
      throw new BridgeError(`this file is larger than ${maxUploadBytes} bytes, which no sync file is`);
    }
    const answer = (await this.request('/api/files', { method: 'POST', body: file })) as { name: string };
    return answer.name;
  }

  async download(offer: FileOffer): Promise<void> {
    let response: Response;
    try {
      response = await fetch(offer.url, { headers: { Authorization: `Bearer ${this.token}` }, cache: 'no-store' });
    } catch {
      throw new BridgeError('');
    }
    if (!response.ok) {
      const body = (await response.json().catch(() => null)) as { error?: unknown } | null;
      throw new BridgeError(typeof body?.error === 'string' ? body.error : '');
    }
    // The request needs the bearer, so a plain link cannot fetch it: hand the bytes over as a blob.
    const link = document.createElement('a');
    link.href = URL.createObjectURL(await response.blob());
    link.download = offer.name;
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 60_000);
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

// Whether the page must choose the file to import itself (no native open dialog).
export function pageChoosesFiles(): boolean {
  return current().upload !== undefined;
}

// Hands the till the file its next open dialog answers with; nothing to do with native dialogs.
export async function uploadFile(file: Blob): Promise<void> {
  const t = current();
  if (t.upload) await t.upload(file);
}

// Saves a file the till offered with "file:download" where the browser keeps downloads.
export async function downloadFile(offer: FileOffer): Promise<void> {
  const t = current();
  if (t.download) await t.download(offer);
}
