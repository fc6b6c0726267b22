// The records of online sign-in: what the back office answers about the person (login result,
// profile, organisations with their workspaces, register access), what the front-end receives (the
// outcome of a sign-in step, the bootstrap), the workspace binding and the cached bootstrap.
//
// The back office's records are read leniently: a missing or null member is empty, a member of the
// wrong type fails with the member's name (never its value). The billing record and the
// organisation's free objects ("support", "brand", "onboarding", "auth_policy") are kept as JSON text
// and written back byte for byte.
//
// Thread safety: value types.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "base/time.h"

namespace ledgerfoil::session {

// First and last name joined by a space and trimmed, or the e-mail address when that is empty.
std::string displayName(std::string_view first, std::string_view last, std::string_view email);

// The back office's answer to a sign-in step. The access token stays in here only until it is
// stored; backup codes are never read.
struct LoginResult {
  bool Verified = false;
  bool OtpRequired = false;
  bool TotpRequired = false;
  bool SkipMfa = false;
  std::string Access;
  std::string Token;
  Json QrCode;  // as given (text or null)

  // Completes the sign-in: an access token for a verified account that needs no further code.
  bool completes() const { return !Access.empty() && Verified && !OtpRequired && !TotpRequired; }
  static Result<LoginResult> fromJson(const Json& j);
};

// Register access: the registers the person manages in one workspace.
struct PosAccess {
  std::vector<std::string> ManagedRegisterIds;

  bool manager() const { return !ManagedRegisterIds.empty(); }
  static Result<PosAccess> fromJson(const Json& j);
};

// The result of a sign-in step, for the front-end.
struct AuthOutcome {
  bool Authenticated = false;
  bool Verified = false;
  bool OtpRequired = false;
  bool TotpRequired = false;
  std::string Token;  // for the next step; never the access token
  Json QrCode;

  Json toJson() const;
};

struct Profile {
  std::string Id;
  std::string Email;
  std::string FirstName;
  std::string LastName;
  Json Phone;    // text or null, as given
  Json Picture;  // text or null
  bool IsVerified = false;
  bool OtpRequired = false;
  bool TotpRequired = false;
  Json LastLogin;  // time text or null
  Json CreatedAt;

  std::string name() const { return displayName(FirstName, LastName, Email); }
  Json toJson() const;
  static Result<Profile> fromJson(const Json& j);
};

// A workspace.
struct Project {
  std::string Id;
  std::string Identity;
  std::string Name;
  bool IsTest = false;
  Json CreatedAt;
  Json Role;
  bool IsFavourite = false;

  Json toJson() const;
  static Result<Project> fromJson(const Json& j);
};

struct Organisation {
  std::string Id;
  std::string Reference;
  std::string Name;
  Json Type, CountryCode;
  bool IsVerified = false;
  Json KybStatus;
  bool IsManager = false;
  Json Website, Bio, Category;
  bool IsTest = false;
  RawJson Support, Brand, Onboarding, AuthPolicy;  // free objects, as received; empty: null
  std::vector<session::Project> Projects;

  // The workspace with this identity, if the organisation has it.
  const session::Project* project(std::string_view identity) const;
  Json toJson() const;
  // Byte for byte for the free objects.
  std::string toText() const;
  static Result<Organisation> fromJson(const Json& j);
  static Result<Organisation> fromText(std::string_view text);
};

// The first organisation with this reference that has this workspace; organisations with the
// same reference but without it are passed over.
const Organisation* findWorkspace(const std::vector<Organisation>& organisations, std::string_view reference,
                                  std::string_view identity);

// One workspace offered for binding or moving.
struct WorkspaceChoice {
  std::string Organisation;
  std::string OrganisationName;
  std::string Project;
  std::string Name;
  bool IsTest = false;
  bool Current = false;

  Json toJson() const;
};

// The workspace a till belongs to. It counts only when Project is not empty.
struct WorkspaceBinding {
  std::string Organisation;
  std::string OrganisationName;
  std::string Project;
  std::string Name;
  std::string BoundBy;  // empty when adopted from an older cache
  std::string BoundAt;  // RFC 3339, UTC

  Json toJson() const;
  static Result<WorkspaceBinding> fromJson(const Json& j);
};

// What the front-end gets after sign-in. An unbound till's has only the profile and `Setup`.
struct Bootstrap {
  session::Profile Profile;
  std::optional<session::Organisation> Organisation;
  std::optional<session::Project> Workspace;
  RawJson Billing;  // as received; empty: null
  bool Offline = false;
  bool CanManage = false;
  std::optional<std::vector<session::WorkspaceChoice>> Setup;  // only for an unbound till

  Json toJson() const;
  // As toJson, with the billing record and the organisation's free objects byte for byte.
  std::string toText() const;
  static Result<Bootstrap> fromText(std::string_view text);
};

// The bootstrap kept in the values table under "bootstrap", tied to the token's fingerprint.
struct CachedBootstrap {
  std::string TokenFingerprint;
  session::Bootstrap Value;
  std::string SavedAt;  // RFC 3339, UTC

  std::string toText() const;
  static Result<CachedBootstrap> fromText(std::string_view text);
};

}  // namespace ledgerfoil::session
