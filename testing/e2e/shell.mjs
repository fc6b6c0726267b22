// What the front-end suites share: a served till pointed at a demo back office, a headless Chromium
// on a fresh profile, and small steps of the sign-in that several suites take.
//
// LEDGERFOIL_BIN       the executable that serves the till (required)
// LEDGERFOIL_DEMO_BIN  the demo back office (required)
// LEDGERFOIL_CHROMIUM  the browser (default /usr/bin/chromium); never downloaded

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';
import { startDemo } from './demo.mjs';

const chromiumPath = process.env.LEDGERFOIL_CHROMIUM ?? '/usr/bin/chromium';

export { startDemo };

// `ledgerfoil serve` on a fresh data folder against `apiBase`; resolves with till 1's address.
export async function startTill(apiBase, extraEnv = {}) {
  const serverBin = process.env.LEDGERFOIL_BIN;
  assert.ok(serverBin, 'LEDGERFOIL_BIN must name the server executable');
  const dataDir = await mkdtemp(join(tmpdir(), 'ledgerfoil-shell-e2e-'));
  const child = spawn(serverBin, ['serve', '--port', '0'], {
    env: { ...process.env, TOLVEN_DATA_DIR: dataDir, TOLVEN_API_BASE_URL: apiBase, ...extraEnv },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const address = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no till address within 60 s; stderr:\n${stderr}`)), 60_000);
    createInterface({ input: child.stdout }).on('line', (line) => {
      if (line.startsWith('till 1: ')) {
        clearTimeout(timer);
        resolve(line.slice('till 1: '.length).trim());
      }
    });
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      reject(new Error(`server exited (${code ?? signal}); stderr:\n${stderr}`));
    });
  });
  return {
    address,
    dataDir,
    async stop() {
      if (child.exitCode === null) child.kill('SIGTERM');
      const { code, signal } = await exited;
      await rm(dataDir, { recursive: true, force: true });
      assert.equal(code, 0, `server ended with ${code ?? signal}; stderr:\n${stderr}`);
    },
  };
}

// A headless Chromium page; `problems` collects page errors and console errors.
export async function openBrowser({ width = 1280, height = 800 } = {}) {
  const profileDir = await mkdtemp(join(tmpdir(), 'ledgerfoil-shell-profile-'));
  const context = await chromium.launchPersistentContext(profileDir, {
    executablePath: chromiumPath,
    headless: true,
    viewport: { width, height },
    acceptDownloads: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-sync'],
  });
  const page = context.pages()[0] ?? (await context.newPage());
  const problems = [];
  const consoleText = [];
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('console', (m) => {
    consoleText.push(m.text());
    // a failed call answers 400 and the browser reports it; that is not a fault of the page
    if (m.type() === 'error' && !/Failed to load resource/.test(m.text())) problems.push(`console: ${m.text()}`);
  });
  page.setDefaultTimeout(30_000);
  return {
    page,
    context,
    problems,
    consoleText,
    async close() {
      await context.close();
      await rm(profileDir, { recursive: true, force: true });
    },
  };
}

export async function text(locator) {
  return (await locator.textContent())?.trim() ?? '';
}

// Waits until a notice with exactly this message is shown and returns it.
export async function notice(page, message) {
  const n = page.getByTestId('notice').filter({ has: page.getByTestId('notice-message').getByText(message, { exact: true }) });
  await n.first().waitFor();
  return n.first();
}

export async function logIn(page, email, password) {
  await page.getByTestId('email').fill(email);
  await page.getByTestId('password').fill(password);
  await page.getByRole('button', { name: 'Log In' }).click();
}

// Six digits into the code boxes, one key at a time.
export async function typeCode(page, code) {
  await page.locator('[data-testid] input[inputmode="numeric"]').first().focus();
  await page.keyboard.type(code, { delay: 20 });
}

// The manager, once the till is bound: e-mail, password, one-time code, dashboard.
export async function managerSignIn(page, demo) {
  await page.getByTestId('login').waitFor();
  await logIn(page, demo.email, demo.password);
  await page.getByTestId('verify').waitFor();
  await typeCode(page, demo.code);
  await page.getByTestId('dashboard').waitFor();
}

// The manager's first sign-in on a fresh till, binding it to the first workspace.
export async function firstSignIn(page, demo) {
  await page.getByTestId('login').waitFor();
  await logIn(page, demo.email, demo.password);
  await page.getByTestId('verify').waitFor();
  await typeCode(page, demo.code);
  await page.getByTestId('workspace-setup').waitFor();
  await page.getByRole('radio').first().check();
  await page.getByRole('button', { name: /^Use this till for / }).click();
  await page.getByTestId('dashboard').waitFor();
}

// A till operation called straight over the wire, as the page would, to set a scene or wait for it.
export async function callTill(address, operation, ...args) {
  const url = new URL(address);
  const res = await fetch(`${url.origin}/api/call/${operation}`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${url.searchParams.get('token')}`, 'Content-Type': 'application/json' },
    body: JSON.stringify(args),
  });
  const body = await res.json();
  if (!res.ok) throw new Error(`${operation}: ${body?.error}`);
  return body;
}

export async function until(what, check, ms = 30_000) {
  const end = Date.now() + ms;
  for (;;) {
    if (await check()) return;
    if (Date.now() > end) throw new Error(`gave up waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}
