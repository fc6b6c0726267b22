// The till's standing with the back office for a workspace: registered (the back office knows its
// keys by fingerprint), revoked (the back office refused them; uploads and pulls stop until a manager
// gives the till new keys), and the sentence for the till's data screen. Kept in the values table:
// "till_registered:<workspace>" (the fingerprint registered there), "till_revoked" (the fingerprint
// the back office revoked) and "till_issue".
//
// Thread safety: free functions over the till's store and client, safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "pos/context/till_context.h"
#include "pos/identity/install.h"

namespace ledgerfoil::session {

inline constexpr std::string_view kRegisteredKeyPrefix = "till_registered:";
inline constexpr std::string_view kRevokedKey = "till_revoked";
inline constexpr std::string_view kTillIssueKey = "till_issue";
inline constexpr std::string_view kRevokedIssue =
    "This till was revoked in Ledgerfoil. It can no longer receive offline PINs or send offline sales. A "
    "register manager can register it again as a new till.";

// "Ledgerfoil POS · <host>" without a trailing ".local"; "Ledgerfoil POS" for an empty host name.
std::string tillName(std::string_view hostName);
// The till name from this computer's host name.
std::string tillName();

// The fingerprint recorded for `workspace` is the current one.
bool tillRegistered(context::TillContext& till, std::string_view workspace, std::string_view fingerprint);
// Registers the till with the workspace unless it already is (a manager's session token is held).
// A revocation is noted; other failures are logged and retried by the next pass.
void ensureTillRegistered(context::TillContext& till, const identity::Identity& identity, std::string_view workspace);
// Whether the back office's error says the till was revoked ("revoked" in any case); if so, notes
// the revocation of `fingerprint` and the sentence for the data screen.
bool noteRevoked(context::TillContext& till, const Error& error, std::string_view fingerprint);
// The back office revoked the current keys.
bool tillRevoked(context::TillContext& till, std::string_view fingerprint);
// After new keys: neither revoked nor anything to say.
Status clearRevoked(context::TillContext& till);

}  // namespace ledgerfoil::session
