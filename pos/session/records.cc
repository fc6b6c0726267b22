/*
 * Converts the sign-in records between the JSON tree and text. Reading uses small lenient helpers
 * that turn a missing or null member into an empty value and fail on a wrong type, naming the
 * member but not its value. Billing and the organisation's four free objects are held as raw JSON
 * text. toText builds the tree, splits it into raw members, and puts the stored raw text back in
 * place, so those parts are written exactly as received. fromText both parses the text and splits
 * it into raw members, taking those parts from the raw members. Bootstrap's text nests
 * Organisation's text, and CachedBootstrap's text nests Bootstrap's.
 */
#include "pos/session/records.h"

#include <fmt/format.h>

#include "base/strings.h"

namespace ledgerfoil::session {

namespace {

// A text member: missing or null is empty.
Result<std::string> text(const Json& j, std::string_view key) {
  // A failure from getOptionalString is passed up unchanged. An absent value becomes the empty
  // string.
  LF_ASSIGN_OR_RETURN(std::optional<std::string> v, getOptionalString(j, key));
  return v.value_or("");
}

// A boolean member: missing or null is false.
Result<bool> flag(const Json& j, std::string_view key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return false;
  // The message carries the key and the JSON type name only. A secret placed in the wrong member
  // therefore never reaches the error text.
  if (!it->is_boolean()) return fieldError(key, fmt::format("expected a boolean, got {}", jsonTypeName(*it)));
  return it->get<bool>();
}

// A text-or-null member kept as given.
Result<Json> textOrNull(const Json& j, std::string_view key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return Json(nullptr);
  if (!it->is_string()) return fieldError(key, fmt::format("expected a string, got {}", jsonTypeName(*it)));
  // The member is returned as a JSON string value, not unwrapped, so callers keep "text or null"
  // in a single Json.
  return *it;
}

// Any member kept as JSON text; missing or null is empty.
RawJson rawMember(const Json& j, std::string_view key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return RawJson();
  // The text is built from the parsed value, so spacing and number spelling may differ from the
  // bytes received. fromText replaces it with the raw member where the exact bytes matter.
  return RawJson(dumpJson(*it));
}

Json rawToJson(const RawJson& raw) {
  if (raw.isNull()) return Json(nullptr);
  // Raw text that does not parse is turned into null here instead of failing the whole record.
  auto j = raw.toJson();
  return j.ok() ? *j : Json(nullptr);
}

// An empty value is still written, as the literal null, so the member is never dropped from the
// output.
RawJson rawOrNull(const RawJson& raw) { return raw.isNull() ? RawJson("null") : raw; }

Status needObject(const Json& j) {
  // Every fromJson calls this first, so a non-object input fails before any member is read.
  if (!j.is_object()) return Error(fmt::format("expected an object, got {}", jsonTypeName(j)), ErrorKind::kInvalidInput);
  return {};
}

// Replaces the members of `members` named in `raw` (others are left; missing ones appended).
void putRaw(RawMembers& members, const std::string& key, RawJson value) {
  // Linear scan on the first matching key. Replacing in place keeps the member at the position
  // toJson gave it.
  for (auto& [k, v] : members) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  members.emplace_back(key, std::move(value));
}

// `j`'s members as raw text, in order.
RawMembers rawMembersOf(const Json& j) {
  RawMembers out;
  // Each value is re-serialised separately so putRaw can swap single members before writeRawObject
  // joins them.
  for (auto it = j.begin(); it != j.end(); ++it) out.emplace_back(it.key(), RawJson(dumpJson(it.value())));
  return out;
}

// The raw text of the member `key` of an object's text; empty when absent.
Result<RawJson> rawOf(const RawMembers& members, std::string_view key) {
  // Lookup of the first member with this key. An absent key gives an empty RawJson, which the
  // callers treat as missing.
  for (const auto& [k, v] : members)
    if (k == key) return v;
  return RawJson();
}

}  // namespace

std::string displayName(std::string_view first, std::string_view last, std::string_view email) {
  // Example: ("", "Manager") joins to " Manager" and trims to "Manager"; (" ", "") trims to empty,
  // so the e-mail is returned.
  const std::string joined = std::string(first) + " " + std::string(last);
  std::string name(trimSpace(joined));
  if (name.empty()) return std::string(email);
  return name;
}

Result<LoginResult> LoginResult::fromJson(const Json& j) {
  // Members are read in order and the first failure is returned. Members not listed, such as
  // backup codes, are never looked at.
  LF_RETURN_IF_ERROR(needObject(j));
  LoginResult r;
  LF_ASSIGN_OR_RETURN(r.Verified, flag(j, "verified"));
  LF_ASSIGN_OR_RETURN(r.OtpRequired, flag(j, "otp_required"));
  LF_ASSIGN_OR_RETURN(r.TotpRequired, flag(j, "totp_required"));
  LF_ASSIGN_OR_RETURN(r.SkipMfa, flag(j, "skip_mfa"));
  LF_ASSIGN_OR_RETURN(r.Access, text(j, "access"));
  LF_ASSIGN_OR_RETURN(r.Token, text(j, "token"));
  LF_ASSIGN_OR_RETURN(r.QrCode, textOrNull(j, "qr_code"));
  return r;
}

Result<PosAccess> PosAccess::fromJson(const Json& j) {
  LF_RETURN_IF_ERROR(needObject(j));
  PosAccess a;
  auto it = j.find("managed_register_ids");
  // A missing or null list means the person manages no registers.
  if (it == j.end() || it->is_null()) return a;
  if (!it->is_array()) return fieldError("managed_register_ids", fmt::format("expected a list, got {}", jsonTypeName(*it)));
  for (const auto& id : *it) {
    // A single non-text entry fails the whole list.
    if (!id.is_string()) return fieldError("managed_register_ids", "expected a list of text");
    a.ManagedRegisterIds.push_back(id.get<std::string>());
  }
  return a;
}

Json AuthOutcome::toJson() const {
  return Json{{"authenticated", Authenticated}, {"verified", Verified}, {"otp_required", OtpRequired},
              {"totp_required", TotpRequired},   {"token", Token},       {"qr_code", QrCode}};
}

Json Profile::toJson() const {
  return Json{{"id", Id},
              {"email", Email},
              {"first_name", FirstName},
              {"last_name", LastName},
              {"phone", Phone},
              {"picture", Picture},
              {"is_verified", IsVerified},
              {"otp_required", OtpRequired},
              {"totp_required", TotpRequired},
              {"last_login", LastLogin},
              {"created_at", CreatedAt}};
}

Result<Profile> Profile::fromJson(const Json& j) {
  LF_RETURN_IF_ERROR(needObject(j));
  Profile p;
  LF_ASSIGN_OR_RETURN(p.Id, text(j, "id"));
  LF_ASSIGN_OR_RETURN(p.Email, text(j, "email"));
  LF_ASSIGN_OR_RETURN(p.FirstName, text(j, "first_name"));
  LF_ASSIGN_OR_RETURN(p.LastName, text(j, "last_name"));
  LF_ASSIGN_OR_RETURN(p.Phone, textOrNull(j, "phone"));
  LF_ASSIGN_OR_RETURN(p.Picture, textOrNull(j, "picture"));
  LF_ASSIGN_OR_RETURN(p.IsVerified, flag(j, "is_verified"));
  LF_ASSIGN_OR_RETURN(p.OtpRequired, flag(j, "otp_required"));
  LF_ASSIGN_OR_RETURN(p.TotpRequired, flag(j, "totp_required"));
  LF_ASSIGN_OR_RETURN(p.LastLogin, textOrNull(j, "last_login"));
  LF_ASSIGN_OR_RETURN(p.CreatedAt, textOrNull(j, "created_at"));
  return p;
}

Json Project::toJson() const {
  return Json{{"id", Id},          {"identity", Identity}, {"name", Name},           {"is_test", IsTest},
              {"created_at", CreatedAt}, {"role", Role},   {"is_favourite", IsFavourite}};
}

Result<Project> Project::fromJson(const Json& j) {
  LF_RETURN_IF_ERROR(needObject(j));
  Project p;
  LF_ASSIGN_OR_RETURN(p.Id, text(j, "id"));
  LF_ASSIGN_OR_RETURN(p.Identity, text(j, "identity"));
  LF_ASSIGN_OR_RETURN(p.Name, text(j, "name"));
  LF_ASSIGN_OR_RETURN(p.IsTest, flag(j, "is_test"));
  LF_ASSIGN_OR_RETURN(p.CreatedAt, textOrNull(j, "created_at"));
  LF_ASSIGN_OR_RETURN(p.Role, textOrNull(j, "role"));
  LF_ASSIGN_OR_RETURN(p.IsFavourite, flag(j, "is_favourite"));
  return p;
}

const Project* Organisation::project(std::string_view identity) const {
  for (const auto& p : Projects)
    if (p.Identity == identity) return &p;
  return nullptr;
}

Json Organisation::toJson() const {
  Json projects = Json::array();
  for (const auto& p : Projects) projects.push_back(p.toJson());
  // The free objects appear here as parsed values, or as null when empty or unparsable. toText
  // writes over them with their raw text.
  return Json{{"id", Id},
              {"reference", Reference},
              {"name", Name},
              {"type", Type},
              {"country_code", CountryCode},
              {"is_verified", IsVerified},
              {"kyb_status", KybStatus},
              {"is_manager", IsManager},
              {"website", Website},
              {"bio", Bio},
              {"category", Category},
              {"is_test", IsTest},
              {"support", rawToJson(Support)},
              {"brand", rawToJson(Brand)},
              {"onboarding", rawToJson(Onboarding)},
              {"auth_policy", rawToJson(AuthPolicy)},
              {"projects", std::move(projects)}};
}

std::string Organisation::toText() const {
  // Example: Support holding text with extra spaces inside replaces the re-serialised "support"
  // member with those exact bytes. An empty Brand is written as null.
  RawMembers members = rawMembersOf(toJson());
  putRaw(members, "support", rawOrNull(Support));
  putRaw(members, "brand", rawOrNull(Brand));
  putRaw(members, "onboarding", rawOrNull(Onboarding));
  putRaw(members, "auth_policy", rawOrNull(AuthPolicy));
  return writeRawObject(members);
}

Result<Organisation> Organisation::fromJson(const Json& j) {
  LF_RETURN_IF_ERROR(needObject(j));
  Organisation o;
  LF_ASSIGN_OR_RETURN(o.Id, text(j, "id"));
  LF_ASSIGN_OR_RETURN(o.Reference, text(j, "reference"));
  LF_ASSIGN_OR_RETURN(o.Name, text(j, "name"));
  LF_ASSIGN_OR_RETURN(o.Type, textOrNull(j, "type"));
  LF_ASSIGN_OR_RETURN(o.CountryCode, textOrNull(j, "country_code"));
  LF_ASSIGN_OR_RETURN(o.IsVerified, flag(j, "is_verified"));
  LF_ASSIGN_OR_RETURN(o.KybStatus, textOrNull(j, "kyb_status"));
  LF_ASSIGN_OR_RETURN(o.IsManager, flag(j, "is_manager"));
  LF_ASSIGN_OR_RETURN(o.Website, textOrNull(j, "website"));
  LF_ASSIGN_OR_RETURN(o.Bio, textOrNull(j, "bio"));
  LF_ASSIGN_OR_RETURN(o.Category, textOrNull(j, "category"));
  LF_ASSIGN_OR_RETURN(o.IsTest, flag(j, "is_test"));
  o.Support = rawMember(j, "support");
  o.Brand = rawMember(j, "brand");
  o.Onboarding = rawMember(j, "onboarding");
  o.AuthPolicy = rawMember(j, "auth_policy");
  if (auto it = j.find("projects"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return fieldError("projects", fmt::format("expected a list, got {}", jsonTypeName(*it)));
    // A failing project is reported with its index, such as "projects[2]", wrapped around its own
    // field error.
    for (size_t i = 0; i < it->size(); ++i) {
      auto p = Project::fromJson((*it)[i]);
      if (!p.ok()) return Error::wrap(fmt::format("projects[{}]", i), p.error());
      o.Projects.push_back(std::move(p).value());
    }
  }
  return o;
}

Result<Organisation> Organisation::fromText(std::string_view textIn) {
  // Both the raw split and the full parse must succeed. The parse supplies the ordinary members;
  // the split supplies the free objects' bytes.
  LF_ASSIGN_OR_RETURN(RawMembers members, rawMembers(textIn));
  LF_ASSIGN_OR_RETURN(Json j, parseJson(textIn));
  LF_ASSIGN_OR_RETURN(Organisation o, fromJson(j));
  // The free objects as they were written, not as parsed.
  for (auto [key, field] : {std::pair{"support", &o.Support}, std::pair{"brand", &o.Brand},
                            std::pair{"onboarding", &o.Onboarding}, std::pair{"auth_policy", &o.AuthPolicy}}) {
    // A key absent from the raw members leaves the field empty.
    LF_ASSIGN_OR_RETURN(RawJson raw, rawOf(members, key));
    *field = raw.isNull() ? RawJson() : raw;
  }
  return o;
}

const Organisation* findWorkspace(const std::vector<Organisation>& organisations, std::string_view reference,
                                  std::string_view identity) {
  // Example: if two organisations share a reference and only the second has the identity, the
  // second is returned.
  for (const auto& o : organisations)
    if (o.Reference == reference && o.project(identity)) return &o;
  return nullptr;
}

Json WorkspaceChoice::toJson() const {
  return Json{{"organisation", Organisation}, {"organisation_name", OrganisationName}, {"project", Project},
              {"name", Name},               {"is_test", IsTest},                     {"current", Current}};
}

Json WorkspaceBinding::toJson() const {
  return Json{{"organisation", Organisation}, {"organisation_name", OrganisationName},
              {"project", Project},           {"name", Name},
              {"bound_by", BoundBy},          {"bound_at", BoundAt}};
}

Result<WorkspaceBinding> WorkspaceBinding::fromJson(const Json& j) {
  LF_RETURN_IF_ERROR(needObject(j));
  WorkspaceBinding b;
  LF_ASSIGN_OR_RETURN(b.Organisation, text(j, "organisation"));
  LF_ASSIGN_OR_RETURN(b.OrganisationName, text(j, "organisation_name"));
  LF_ASSIGN_OR_RETURN(b.Project, text(j, "project"));
  LF_ASSIGN_OR_RETURN(b.Name, text(j, "name"));
  LF_ASSIGN_OR_RETURN(b.BoundBy, text(j, "bound_by"));
  LF_ASSIGN_OR_RETURN(b.BoundAt, text(j, "bound_at"));
  return b;
}

Json Bootstrap::toJson() const {
  Json j{{"profile", Profile.toJson()},
         {"organisation", Organisation ? Organisation->toJson() : Json(nullptr)},
         {"workspace", Workspace ? Workspace->toJson() : Json(nullptr)},
         {"billing", rawToJson(Billing)},
         {"offline", Offline},
         {"can_manage", CanManage}};
  // The "setup" member is written whenever Setup holds a value, even an empty list, and is left
  // out otherwise.
  if (Setup) {
    Json choices = Json::array();
    for (const auto& c : *Setup) choices.push_back(c.toJson());
    j["setup"] = Json{{"choices", std::move(choices)}};
  }
  return j;
}

std::string Bootstrap::toText() const {
  RawMembers members = rawMembersOf(toJson());
  // The organisation is replaced with its own toText so its free objects keep their bytes inside
  // the bootstrap text.
  if (Organisation) putRaw(members, "organisation", RawJson(Organisation->toText()));
  putRaw(members, "billing", rawOrNull(Billing));
  return writeRawObject(members);
}

Result<Bootstrap> Bootstrap::fromText(std::string_view textIn) {
  LF_ASSIGN_OR_RETURN(RawMembers members, rawMembers(textIn));
  LF_ASSIGN_OR_RETURN(Json j, parseJson(textIn));
  Bootstrap b;
  // A profile member is required: getObject's failure is returned as it is.
  LF_ASSIGN_OR_RETURN(const Json* profile, getObject(j, "profile"));
  LF_ASSIGN_OR_RETURN(b.Profile, session::Profile::fromJson(*profile));
  LF_ASSIGN_OR_RETURN(RawJson org, rawOf(members, "organisation"));
  // The organisation is read from its raw text through Organisation::fromText, so its free objects
  // keep their received bytes. Any error is prefixed with "organisation".
  if (!org.isNull()) {
    auto o = session::Organisation::fromText(org.text());
    if (!o.ok()) return Error::wrap("organisation", o.error());
    b.Organisation = std::move(o).value();
  }
  if (auto it = j.find("workspace"); it != j.end() && !it->is_null()) {
    // The workspace comes from the parsed tree and is read as a Project.
    auto w = session::Project::fromJson(*it);
    if (!w.ok()) return Error::wrap("workspace", w.error());
    b.Workspace = std::move(w).value();
  }
  LF_ASSIGN_OR_RETURN(RawJson billing, rawOf(members, "billing"));
  // Billing is kept only as raw text and is left empty when the member is absent.
  if (!billing.isNull()) b.Billing = billing;
  LF_ASSIGN_OR_RETURN(b.Offline, flag(j, "offline"));
  LF_ASSIGN_OR_RETURN(b.CanManage, flag(j, "can_manage"));
  return b;
}

std::string CachedBootstrap::toText() const {
  // Fingerprint and saved-at go through dumpJson so they are written as escaped JSON strings. The
  // bootstrap is spliced in as its own raw text.
  RawMembers members{{"token_fingerprint", RawJson(dumpJson(Json(TokenFingerprint)))},
                     {"bootstrap", RawJson(Value.toText())},
                     {"saved_at", RawJson(dumpJson(Json(SavedAt)))}};
  return writeRawObject(members);
}

Result<CachedBootstrap> CachedBootstrap::fromText(std::string_view textIn) {
  LF_ASSIGN_OR_RETURN(RawMembers members, rawMembers(textIn));
  LF_ASSIGN_OR_RETURN(Json j, parseJson(textIn));
  CachedBootstrap c;
  LF_ASSIGN_OR_RETURN(c.TokenFingerprint, text(j, "token_fingerprint"));
  // A missing fingerprint or saved-at becomes empty text, but a missing bootstrap below is an
  // error.
  LF_ASSIGN_OR_RETURN(c.SavedAt, text(j, "saved_at"));
  LF_ASSIGN_OR_RETURN(RawJson b, rawOf(members, "bootstrap"));
  if (b.isNull()) return fieldError("bootstrap", "missing");
  LF_ASSIGN_OR_RETURN(c.Value, Bootstrap::fromText(b.text()));
  return c;
}

}  // namespace ledgerfoil::session
