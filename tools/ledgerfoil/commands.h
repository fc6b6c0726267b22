// The subcommands of `ledgerfoil`, one function each (see cli.h for the calling convention).
#pragma once

#include "tools/ledgerfoil/cli.h"

namespace ledgerfoil::cli {

// `identity [--till N]`: till N's install id, fingerprint and till code, read from the credential
// store without changing it, as one JSON line {"till", "install_id", "fingerprint", "till_code",
// "created_at"}; never a private key. A till without an identity yet gives status 1.
int runIdentity(Args args, Io& io);

// `outbox [--till N]`: the outbox rows of till N (default 1) in the data root, oldest first, as one
// JSON line each: {"id", "kind", "shift_id", "created_at", "state", "attempts", "last_error"}, where
// state is "waiting", "awaiting", "synced" or "rejected"; payloads are left out. The database is
// opened read-only, so a running till is not disturbed. A till without a database gives status 1.
int runOutbox(Args args, Io& io);

// `pin-check HASH`: checks the PIN on the first line of standard input (never the command line)
// against an offline cashier's PIN hash, as the till does. Prints one JSON line {"result": R}: R is
// "match" (status 0), "mismatch" (status 1; a PIN that is not six digits never matches) or
// "malformed" when the hash cannot be read (status 2). No input line is bad usage (status 2).
int runPinCheck(Args args, Io& io);

// `price FILE|-`: prices the cart described by FILE (or standard input) with the pricing engine.
// Input: one JSON object with "project_id", "customer_id", "channel_id", "currency_code", "lines",
// "promotions", "exchange_rate", "loyalty_points", "loyalty_amount", "adjustments",
// "customer_usage" (promotion id → uses), "customer_segment_ids", "manual_discount" and "now";
// absent members are empty or zero, unknown ones are refused. Prints the result as one JSON line,
// or {"error": SENTENCE} with status 1 when pricing fails; unreadable input gives status 2.
int runPrice(Args args, Io& io);

// `scan CODE [--rules FILE]`: how the till reads a scanned code. Prints one JSON line:
// {"code", "valid_ean13", "plu", "scale": null | {"plu", "value_type", "value", "unit"}}, where
// "code" is the normalised code, "plu" its canonical PLU and "scale" the label read with the
// active rules of FILE (a JSON list of back-office scale-rule records), value as decimal text.
int runScan(Args args, Io& io);

// `syncfile inspect FILE`: a sync file's prefix without opening it, as one JSON line: the header's
// fields, "header_bytes", "prefix_bytes", "sealed_bytes" (ciphertext and signature) and
// "file_bytes". A file that is not a sync file gives the reader's sentence and status 1.
// `syncfile export --till N --out PATH`: what the till's export writes, without a dialog (for a
// till whose window cannot be opened); prints the result as one JSON line.
int runSyncFile(Args args, Io& io);

// `serve [--port N]`: the tills in browser mode on 127.0.0.1 (port 0 picks a free one). Prints one
// address per till window; SIGINT or SIGTERM shuts every till down and exits 0.
int runServe(Args args, Io& io);

}  // namespace ledgerfoil::cli
