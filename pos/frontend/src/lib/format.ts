// Small text rules shared by the screens.
import { S } from './strings';

// The till id a window shows: its name without the "till-" prefix.
export function tillIdFromName(name: string): string {
  return name.startsWith('till-') ? name.slice('till-'.length) : name;
}

// The till's sentences are lower-case; screens show them with a capital, or a fallback when empty.
export function errorText(e: unknown, fallback: string = S.fallbackError): string {
  const message = e instanceof Error ? e.message : typeof e === 'string' ? e : '';
  if (message === '') return fallback;
  return capitalise(message);
}

export function capitalise(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

// The record of `NetworkStatus` and the "network:status" event.
export interface NetworkStatus {
  state: string; // "checking" | "online" | "degraded" | "offline", or "" when the window has no till
  latency_ms?: number;
  failures?: number;
  endpoint?: string;
  checked_at?: string;
  changed_at?: string;
  last_online_at?: string;
}

export function networkLabel(state: string): string {
  switch (state) {
    case 'online':
      return S.online;
    case 'degraded':
      return S.slowNetwork;
    case 'offline':
      return S.offline;
    case 'checking':
      return S.checking;
    default:
      return 'Unknown';
  }
}

// Below a second in milliseconds, else seconds with one decimal.
export function latencyText(ms: number): string {
  return ms < 1000 ? `${Math.round(ms)} ms` : `${(ms / 1000).toFixed(1)} s`;
}

// "Just now", seconds, minutes, then the date and time; "Never" for no time at all.
export function relativeTime(iso: string | null | undefined, now: number): string {
  if (!iso) return S.never;
  const at = Date.parse(iso);
  if (Number.isNaN(at)) return S.never;
  const seconds = Math.max(0, Math.floor((now - at) / 1000));
  if (seconds < 5) return S.justNow;
  if (seconds < 60) return `${seconds} s ago`;
  if (seconds < 3600) return `${Math.floor(seconds / 60)} min ago`;
  return new Date(at).toLocaleString();
}

export function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

export function timeText(iso: string | null | undefined): string {
  if (!iso) return S.never;
  const at = Date.parse(iso);
  return Number.isNaN(at) ? iso : new Date(at).toLocaleString();
}

// Ids shown to people: the first 8 characters, upper-cased.
export function shortId(fingerprint: string): string {
  return fingerprint.slice(0, 8).toUpperCase();
}

export function plural(n: number, one: string, many: string): string {
  return `${n.toLocaleString('en')} ${n === 1 ? one : many}`;
}
