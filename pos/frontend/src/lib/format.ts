// Small text rules shared by the screens.

// The till id a window shows: its name without the "till-" prefix.
export function tillIdFromName(name: string): string {
  return name.startsWith('till-') ? name.slice('till-'.length) : name;
}

// The till's sentences are lower-case; screens show them with a capital, or a fallback when empty.
export function errorText(e: unknown, fallback = 'Something went wrong. Please try again.'): string {
  const message = e instanceof Error ? e.message : typeof e === 'string' ? e : '';
  if (message === '') return fallback;
  return message.charAt(0).toUpperCase() + message.slice(1);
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
      return 'Online';
    case 'degraded':
      return 'Slow network';
    case 'offline':
      return 'Offline';
    case 'checking':
      return 'Checking…';
    default:
      return 'Unknown';
  }
}

// Below a second in milliseconds, else seconds with one decimal.
export function latencyText(ms: number): string {
  return ms < 1000 ? `${Math.round(ms)} ms` : `${(ms / 1000).toFixed(1)} s`;
}
