// The shell's state and the moves between its screens. Screens read it and call its actions; every
// change goes through a till operation.
import { call, on } from './bridge';
import { errorText, type NetworkStatus } from './format';
import { NoticeList, announce, type Notice, type NoticeOptions, type Tone } from './notices';
import { playBeep } from './beeps';
import { ApprovalGate, type ApprovalRequest } from './approvals';
import { S, fill } from './strings';
import { rootFontPx } from './density';
import { keyOutcome, menuOutcome } from './keys';

export type Screen =
  | 'checking'
  | 'loading'
  | 'login'
  | 'verify'
  | 'bootstrap-error'
  | 'pin-login'
  | 'workspace-setup'
  | 'dashboard'
  | 'terminal'
  | 'payment'
  | 'close-shift'
  | 'customer-display'
  | 'stock'
  | 'reports'
  | 'settings';

const signedInScreens: Screen[] = [
  'dashboard',
  'terminal',
  'payment',
  'close-shift',
  'customer-display',
  'stock',
  'reports',
  'settings',
];

export interface Profile {
  id: string;
  email: string;
  first_name: string;
  last_name: string;
  totp_required: boolean;
}

export interface Bootstrap {
  profile: Profile;
  organisation: { reference: string; name: string } | null;
  workspace: { identity: string; name: string } | null;
  offline: boolean;
  can_manage: boolean;
  setup?: { choices: WorkspaceChoice[] } | null;
}

export interface WorkspaceChoice {
  organisation: string;
  organisation_name: string;
  project: string;
  name: string;
  is_test: boolean;
  current: boolean;
}

export interface Settings {
  mode: string;
  density: string;
}

export interface Shift {
  id: string;
  register_id: string;
  opening_float: number;
  opened_at: string;
  currency_code: string;
}

export function profileName(p: Profile | undefined | null): string {
  if (!p) return '';
  const name = `${p.first_name ?? ''} ${p.last_name ?? ''}`.trim();
  return name === '' ? p.email : name;
}

class App {
  screen = $state<Screen>('checking');
  bootstrap = $state<Bootstrap | null>(null);
  verify = $state<{ method: 'otp' | 'totp'; token: string; email: string } | null>(null);
  choices = $state<WorkspaceChoice[]>([]);
  bootstrapMessage = $state('');
  // A sentence carried to the login screen (an expired session, a sign-out).
  loginNotice = $state('');
  offlineCashiers = $state(0);
  locked = $state(false);
  pinUnlock = $state(false);
  // Whether `pinUnlock` has been asked since the lock: until then the lock screen offers no entry,
  // so nothing typed lands in the wrong one.
  unlockKnown = $state(false);
  network = $state<NetworkStatus | null>(null);
  settings = $state<Settings | null>(null);
  notices = $state<Notice[]>([]);
  approval = $state<ApprovalRequest | null>(null);
  registerId = $state('');
  shift = $state<Shift | null>(null);

  private list = new NoticeList((shown) => (this.notices = shown), playBeep);
  readonly approvals = new ApprovalGate((r) => (this.approval = r));
  private backOnlineRunning = false;

  get signedIn(): boolean {
    return signedInScreens.includes(this.screen);
  }

  get offlineMode(): boolean {
    return this.settings?.mode === 'offline';
  }

  notify(tone: Tone, message: string, options?: NoticeOptions): number {
    return this.list.push(tone, message, options);
  }
  fail(e: unknown, fallback?: string): void {
    this.notify('error', errorText(e, fallback));
  }
  closeNotice(id: number): void {
    this.list.close(id);
  }
  noticeAction(id: number): void {
    this.list.runAction(id);
  }
  hoverNotice(id: number, over: boolean): void {
    this.list.hover(id, over);
  }

  // ---- start-up and sign-in ----

  listen(): () => void {
    const stops = [
      on<NetworkStatus>('network:status', (s) => this.networkChanged(s)),
      on('auth:session-expired', () => this.expired()),
      on('settings:changed', () => void this.loadSettings()),
      on<string>('menu:action', (a) => this.menu(a)),
    ];
    return () => stops.forEach((stop) => stop());
  }

  async start(): Promise<void> {
    this.screen = 'checking';
    void this.loadSettings();
    call<NetworkStatus>('NetworkStatus')
      .then((s) => {
        if (!this.network) this.networkChanged(s);
      })
      .catch(() => {});
    let authenticated = false;
    try {
      authenticated = await call<boolean>('IsAuthenticated');
    } catch {
      authenticated = false;
    }
    if (authenticated) await this.loadWorkspace();
    else this.toLogin();
  }

  async loadWorkspace(success?: string): Promise<void> {
    this.screen = 'loading';
    let b: Bootstrap;
    try {
      b = await call<Bootstrap>('Bootstrap');
      if (!b) throw new Error('');
    } catch (e) {
      this.bootstrapMessage = errorText(e, S.bootstrapFailed);
      this.screen = 'bootstrap-error';
      void this.countOfflineCashiers();
      return;
    }
    this.bootstrap = b;
    if (b.setup) {
      this.choices = b.setup.choices ?? [];
      this.screen = 'workspace-setup';
      return;
    }
    await this.loadSettings();
    this.screen = 'dashboard';
    if (success) this.notify('success', success);
    if (b.offline) this.notify('warning', S.offlineWorkspace);
  }

  async countOfflineCashiers(): Promise<void> {
    try {
      const list = await call<unknown[]>('OfflineCashiers');
      this.offlineCashiers = Array.isArray(list) ? list.length : 0;
    } catch {
      this.offlineCashiers = 0;
    }
  }

  toLogin(notice = ''): void {
    this.clearSession();
    this.loginNotice = notice;
    this.screen = 'login';
    void this.countOfflineCashiers();
  }

  async signOut(): Promise<void> {
    try {
      await call('Logout');
    } catch {
      // signing out locally is what matters to the person at the till
    }
    this.toLogin();
  }

  // After a PIN sign-in: the till's saved workspace.
  signedInOffline(b: Bootstrap): void {
    this.bootstrap = b;
    void this.loadSettings();
    this.screen = 'dashboard';
    this.notify('success', S.signedInOffline);
    void this.tryBackOnline();
  }

  private expired(): void {
    this.toLogin(S.sessionExpired);
  }

  private clearSession(): void {
    this.approvals.settle(false);
    this.bootstrap = null;
    this.verify = null;
    this.locked = false;
    this.registerId = '';
    this.shift = null;
  }

  // ---- settings and density ----

  async loadSettings(): Promise<void> {
    try {
      this.settings = await call<Settings>('Settings');
    } catch {
      // the page keeps its last settings
    }
    this.applyDensity();
  }

  applyDensity(): void {
    const px = rootFontPx(this.settings?.density ?? 'auto', window.innerWidth, window.innerHeight);
    document.documentElement.style.fontSize = `${px}px`;
  }

  // ---- network ----

  async checkNetwork(): Promise<void> {
    try {
      this.networkChanged(await call<NetworkStatus>('CheckNetwork'));
    } catch (e) {
      this.fail(e);
    }
  }

  // "Retry" closes the offline notice; a check that finds the till still offline puts it back, so
  // the person is not left thinking the connection returned.
  private async retry(): Promise<void> {
    await this.checkNetwork();
    if (this.network?.state === 'offline') {
      const a = announce(null, 'offline')!;
      this.notify(a.tone, a.message, { sticky: true, action: { label: S.retry, run: () => void this.retry() } });
    }
  }

  networkChanged(next: NetworkStatus): void {
    const before = this.network?.state ?? null;
    this.network = next;
    if (before === next.state) return;
    if (before === 'offline') this.list.closeMessage(S.nowOffline);
    const a = announce(before, next.state);
    if (a) {
      this.notify(a.tone, a.message, {
        sticky: a.sticky,
        silent: a.silent,
        action: a.retry ? { label: S.retry, run: () => void this.retry() } : undefined,
      });
    }
    if (this.locked) void this.refreshPinUnlock();
    if (next.state === 'online') void this.tryBackOnline();
  }

  // Once a session from the saved workspace sees the network again, it tries to become a real one.
  private async tryBackOnline(): Promise<void> {
    if (!this.bootstrap?.offline || !this.signedIn) return;
    if (this.network?.state !== 'online' || this.offlineMode || this.backOnlineRunning) return;
    this.backOnlineRunning = true;
    try {
      let b: Bootstrap | null = null;
      try {
        b = await call<Bootstrap>('Bootstrap');
      } catch {
        b = null;
      }
      if (b && !b.offline && !b.setup) {
        this.bootstrap = b;
        this.notify('success', S.backOnlineConnected);
      } else {
        this.notify('warning', S.backOnlineSignIn, {
          sticky: true,
          action: { label: S.signIn, run: () => void this.signOut() },
        });
      }
    } finally {
      this.backOnlineRunning = false;
    }
  }

  // ---- lock ----

  async lock(): Promise<void> {
    if (this.locked || !this.signedIn) return;
    this.approvals.settle(false);
    this.unlockKnown = false;
    this.locked = true;
    call('LockTill').catch(() => {});
    await this.refreshPinUnlock();
  }

  async refreshPinUnlock(): Promise<void> {
    try {
      this.pinUnlock = await call<boolean>('PinUnlockAvailable');
    } catch {
      this.pinUnlock = false;
    }
    this.unlockKnown = true;
  }

  unlocked(): void {
    this.locked = false;
  }

  // ---- keys and menu ----

  key(e: KeyboardEvent): void {
    const out = keyOutcome(e.key, { signedIn: this.signedIn, locked: this.locked, screen: this.screen });
    if (out.kind === 'ignore') return;
    e.preventDefault();
    if (out.kind === 'lock') void this.lock();
    else this.screen = out.screen as Screen;
  }

  // Set by the shell once the file and catalogue helpers are loaded.
  exportHandler: (() => void) | null = null;
  importHandler: (() => void) | null = null;
  syncHandler: (() => void) | null = null;

  menu(action: string): void {
    const out = menuOutcome(action, { signedIn: this.signedIn, locked: this.locked, screen: this.screen });
    switch (out.kind) {
      case 'sign-out':
        void this.signOut();
        break;
      case 'lock':
        void this.lock();
        break;
      case 'sync':
        this.syncHandler?.();
        break;
      case 'export':
        this.exportHandler?.();
        break;
      case 'import':
        this.importHandler?.();
        break;
      case 'finish-first':
        this.notify('warning', S.finishFirst);
        break;
      case 'open':
        this.screen = out.screen as Screen;
        break;
    }
  }

  // ---- shifts ----

  startShift(shift: Shift): void {
    this.registerId = shift.register_id;
    this.shift = shift;
    this.list.clear();
    this.screen = 'terminal';
  }

  // ---- approvals ----

  requestApproval(request: ApprovalRequest): Promise<boolean> {
    return this.approvals.request(request, () => call<boolean>('ApprovalRequired'));
  }

  approved(managerName: string): void {
    this.approvals.settle(true);
    this.notify('success', fill(S.approvedBy, managerName));
  }
}

export const app = new App();
