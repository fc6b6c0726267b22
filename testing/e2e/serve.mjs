// A served till for the end-to-end suites: `ledgerfoil serve` (or what LEDGERFOIL_BIN and
// LEDGERFOIL_SERVER_ARGS name) on a data folder of the test's, and the address it prints for a till.
//
// LEDGERFOIL_BIN          the executable that serves the till (required)
// LEDGERFOIL_SERVER_ARGS  its arguments, separated by spaces (e.g. "serve --port 0")
//
//   const server = await startServer(dataDir, '1', { TOLVEN_API_BASE_URL: demo.url });
//   ... server.address ...
//   server.child.kill('SIGTERM'); const { code } = await server.exited;

import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';

export const serverBin = process.env.LEDGERFOIL_BIN;
const serverArgs = (process.env.LEDGERFOIL_SERVER_ARGS ?? '').split(' ').filter((a) => a !== '');

// Starts the server on `dataDir` and resolves with the address it prints for `tillId`.
export async function startServer(dataDir, tillId, env = {}) {
  if (!serverBin) throw new Error('LEDGERFOIL_BIN must name the server executable');
  const child = spawn(serverBin, serverArgs, {
    env: { ...process.env, ...env, TOLVEN_DATA_DIR: dataDir },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));

  const prefix = `till ${tillId}: `;
  const address = await new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    const timer = setTimeout(() => reject(new Error(`no "${prefix}" line within 60 s; stderr:\n${stderr}`)), 60_000);
    lines.on('line', (line) => {
      if (line.startsWith(prefix)) {
        clearTimeout(timer);
        resolve(line.slice(prefix.length).trim());
      }
    });
    child.on('error', (e) => {
      clearTimeout(timer);
      reject(new Error(`cannot start ${serverBin}: ${e.message}`));
    });
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      reject(new Error(`server exited (${code ?? signal}) before printing its address; stderr:\n${stderr}`));
    });
  });
  return { child, address, exited, stderr: () => stderr };
}
