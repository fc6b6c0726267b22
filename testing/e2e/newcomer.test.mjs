// A newcomer's first sale on the wire protocol: the demo back office and a served till started on
// free ports with fresh folders, then the calls the till page makes to sign in with the one-time
// code, bind the till to a workspace, open a shift and sell one item for cash. The time from
// starting the servers to the paid sale is printed (docs/performance.md keeps the figures).
//
// LEDGERFOIL_BIN, LEDGERFOIL_SERVER_ARGS  the till server (see serve.mjs)
// LEDGERFOIL_DEMO_BIN                     the demo back office (see demo.mjs)

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDemo } from './demo.mjs';
import { startServer } from './serve.mjs';

// The page's side of a call: the window's secret as a bearer, the arguments as a JSON array.
function bridge(address) {
  const url = new URL(address);
  const secret = url.searchParams.get('token');
  return async (operation, ...args) => {
    const res = await fetch(`${url.origin}/api/call/${operation}`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${secret}`, 'Content-Type': 'application/json' },
      body: JSON.stringify(args),
    });
    const body = await res.json();
    if (res.status !== 200) throw new Error(`${operation}: ${res.status} ${body.error ?? JSON.stringify(body)}`);
    return body;
  };
}

test('a newcomer signs in, binds the till, opens a shift and sells for cash', { timeout: 240_000 }, async () => {
  const dataDir = await mkdtemp(join(tmpdir(), 'ledgerfoil-newcomer-'));
  let demo;
  let server;
  try {
    const started = performance.now();
    demo = await startDemo();
    server = await startServer(dataDir, '1', { TOLVEN_API_BASE_URL: demo.url });
    const up = performance.now();
    const call = bridge(server.address);

    const network = await call('CheckNetwork');
    assert.equal(network.state, 'online', JSON.stringify(network));

    const login = await call('Login', demo.email, demo.password);
    assert.equal(login.otp_required, true);
    const verified = await call('VerifyOtp', login.token, demo.code);
    assert.equal(verified.authenticated, true);

    // An unbound till offers the workspaces; the first one is chosen.
    const unbound = await call('Bootstrap');
    const [choice] = unbound.setup.choices;
    assert.ok(choice, 'no workspace offered');
    await call('ChooseWorkspace', choice.organisation, choice.project);
    const bound = await call('Bootstrap');
    assert.equal(bound.setup, undefined);
    assert.equal(bound.workspace.identity, choice.project);

    const registers = await call('Registers');
    const register = registers.find((r) => r.quotes_ready);
    assert.ok(register, 'no register takes sales');
    const shift = await call('OpenShift', register.id, 100, '');
    assert.equal(shift.status, 'OPEN');

    // The first product that needs no question (a fixed price, sold by the unit).
    const cart = await call('OpenCart', register.id);
    const page = await call('SearchProducts', register.id, '', '', 'GOODS', 0);
    const product = page.products.find(
      (p) => p.barcode && p.has_price && !p.open_price && p.selling_unit === 'EACH' && !p.conditions?.length,
    );
    assert.ok(product, 'no product to scan');
    const scanned = await call('ScanItem', cart.id, product.barcode, 1);
    assert.ok(scanned.cart, JSON.stringify(scanned));
    const total = scanned.cart.total;
    const tendered = Math.ceil(total) + 5;
    const sale = await call('Charge', cart.id, [{ method: 'CASH', amount: tendered }]);
    const paid = performance.now();
    const seconds = (from, to) => ((to - from) / 1000).toFixed(1);
    console.log(
      `newcomer run: cash sale paid ${seconds(started, paid)} s after starting the servers ` +
        `(both up after ${seconds(started, up)} s, the calls ${seconds(up, paid)} s)`,
    );

    assert.equal(sale.offline, false);
    assert.equal(sale.payment_error ?? '', '');
    assert.equal(sale.confirmation.quote.status, 'PAID');
    assert.ok(Math.abs(sale.confirmation.change_due - (tendered - total)) < 1e-9);

    // The back office counts it in the shift.
    const closed = await call('CloseShift', shift.id, 100 + total, '');
    assert.equal(closed.report.shift.sales_count, 1);
    assert.ok(Math.abs(closed.report.shift.sales_total - total) < 1e-9);
  } finally {
    if (server) {
      server.child.kill('SIGTERM');
      const { code, signal } = await server.exited;
      assert.equal(code, 0, `server ended with ${code ?? signal}; stderr:\n${server.stderr()}`);
    }
    await demo?.stop();
    await rm(dataDir, { recursive: true, force: true });
  }
});
