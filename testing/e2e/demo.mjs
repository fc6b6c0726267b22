// The demo back office for the end-to-end suites: started on a free loopback port with its data in
// a temporary folder, stopped and its folder removed by stop().
//
// LEDGERFOIL_DEMO_BIN  the ledgerfoil-demo executable (required)
//
//   const demo = await startDemo();
//   ... TOLVEN_API_BASE_URL: demo.url ... demo.email, demo.password, demo.code ...
//   await demo.control('fail-next-confirmation');
//   await demo.stop();

import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

// `port` and `dir` restart a stopped demo where it was, with its data (the caller then removes `dir`).
export async function startDemo({ bin = process.env.LEDGERFOIL_DEMO_BIN, args = [], port = 0, dir: given } = {}) {
  if (!bin) throw new Error('LEDGERFOIL_DEMO_BIN is not set');
  const dir = given ?? (await mkdtemp(join(tmpdir(), 'ledgerfoil-demo-e2e-')));
  const controlToken = randomBytes(24).toString('base64url');
  const child = spawn(bin, ['--port', String(port), '--data', dir, '--control-token', controlToken, ...args], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const exited = new Promise((resolve) => child.on('exit', resolve));

  const [address, signIn] = await new Promise((resolve, reject) => {
    const seen = [];
    const timer = setTimeout(() => reject(new Error(`the demo printed no address within 60 s:\n${stderr}`)), 60_000);
    createInterface({ input: child.stdout }).on('line', (line) => {
      seen.push(line);
      if (seen.length === 2) {
        clearTimeout(timer);
        resolve(seen);
      }
    });
    child.on('error', (e) => {
      clearTimeout(timer);
      reject(e);
    });
  });
  const url = address.replace(/^demo back office: /, '');
  const [email, password, code] = signIn.replace(/^demo sign-in: /, '').split(' ');

  return {
    url,
    port: Number(new URL(url).port),
    dir,
    email,
    password,
    code,
    // POST /_demo/<name> (expire-sessions, delay, fail-next-confirmation, reset).
    async control(name, body = {}) {
      const res = await fetch(`${url}/_demo/${name}`, {
        method: 'POST',
        headers: { Authorization: `Bearer ${controlToken}`, 'Content-Type': 'application/json' },
        body: JSON.stringify(body),
      });
      if (res.status !== 200) throw new Error(`demo control ${name}: status ${res.status}`);
    },
    async stop({ keepData = false } = {}) {
      if (child.exitCode === null) child.kill('SIGTERM');
      await exited;
      if (!keepData) await rm(dir, { recursive: true, force: true });
    },
  };
}
