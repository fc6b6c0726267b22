/*
 * Keeps the till's workspace binding, stored as JSON under the "workspace" value, and decides who
 * may set or move it. Reading the binding falls back to the workspace named by the cached sign-in
 * bootstrap, and saves that workspace as the binding. Whether the person manages a workspace is
 * asked of the gateway one project at a time. A new binding is built from the profile name and the
 * till clock. ChooseWorkspace refuses a till that already has a binding and saves the new one only
 * after that check. TillWorkspace turns the stored binding into the settings view, taking CanMove
 * from managerOnline.
 */
#include "pos/app/workspace.h"

#include <fmt/format.h>

#include "base/log.h"
#include "base/time.h"
#include "pos/app/till.h"

namespace ledgerfoil::app {

namespace {

// The first organisation that fails to decode aborts the whole load. Its error names the entry's
// index, such as "data[2]", and is reported as a decode failure of the organisations endpoint with
// status 200.
Result<std::vector<session::Organisation>> loadOrganisations(gateway::Client& gw) {
  auto answer = gw.GetOrganisations();
  if (!answer.ok()) return Error::wrap("failed to load organisation", answer.error());
  std::vector<session::Organisation> out;
  for (size_t i = 0; i < answer->size(); ++i) {
    auto o = session::Organisation::fromJson((*answer)[i]);
    if (!o.ok()) {
      return Error::wrap("failed to load organisation",
                         gateway::Client::decodeFailure("/identity-service/profile/organisations", 200,
                                                        Error::wrap(fmt::format("data[{}]", i), o.error())));
    }
    out.push_back(std::move(o).value());
  }
  return out;
}

// RFC 3339 whole seconds in UTC; empty when the text is not a time.
std::string wholeSeconds(const std::string& text) {
  // Empty text and text that does not parse both give "", so a bad stored time shows as unknown
  // instead of failing the view.
  if (text.empty()) return "";
  auto t = parseRfc3339(text);
  if (!t.ok()) return "";
  return formatRfc3339Seconds(*t);
}

}  // namespace

Json TillWorkspaceView::toJson() const {
  return Json{{"organisation_name", OrganisationName},
              {"name", Name},
              {"bound_by", BoundBy},
              {"bound_at", BoundAt},
              {"can_move", CanMove}};
}

// A stored binding counts only when it parses and has a non-empty Project. Text that is not JSON,
// or that has no project, falls through to the bootstrap without an error. Only a failed read of
// the value is an error.
Result<std::optional<session::WorkspaceBinding>> Workspace::boundWorkspace() {
  auto db = till_.store();
  if (!db) return Error(std::string(context::kNoLocalStorage));
  auto text = db->Value("workspace");
  if (!text.ok()) return Error::wrap("read till workspace", text.error());
  if (!text->empty()) {
    if (auto j = parseJson(*text); j.ok()) {
      if (auto b = session::WorkspaceBinding::fromJson(*j); b.ok() && !b->Project.empty()) {
        return std::optional<session::WorkspaceBinding>(std::move(b).value());
      }
    }
  }
  // A till signed in before bindings were kept takes the workspace of its cached bootstrap.
  auto cached = till_.signIn().cachedBootstrap();
  // A missing bootstrap, organisation or workspace identity means the till is unbound: an empty
  // optional, not an error.
  if (!cached || !cached->Value.Organisation || !cached->Value.Workspace ||
      cached->Value.Workspace->Identity.empty()) {
    return std::optional<session::WorkspaceBinding>();
  }
  // An adopted binding has an empty BoundBy, and its BoundAt is the time the bootstrap was saved.
  session::WorkspaceBinding b{cached->Value.Organisation->Reference, cached->Value.Organisation->Name,
                              cached->Value.Workspace->Identity,     cached->Value.Workspace->Name,
                              "",                                    cached->SavedAt};
  // Saving means later reads take the stored path. If the save fails, this read fails too.
  LF_RETURN_IF_ERROR(saveWorkspace(b));
  return std::optional<session::WorkspaceBinding>(std::move(b));
}

Status Workspace::saveWorkspace(const session::WorkspaceBinding& binding) {
  auto db = till_.store();
  if (!db) return Error(std::string(context::kNoLocalStorage));
  if (Status st = db->SaveValue("workspace", dumpJson(binding.toJson())); !st.ok()) {
    return Error::wrap("save till workspace", st.error());
  }
  return {};
}

void Workspace::renameWorkspace(const session::WorkspaceBinding& binding, const session::Organisation& organisation,
                                const session::Project& workspace) {
  // Only the two names are compared, so an unchanged name skips the write. A failed save is only
  // logged, and the caller is not told.
  if (binding.Name == workspace.Name && binding.OrganisationName == organisation.Name) return;
  session::WorkspaceBinding renamed = binding;
  renamed.Name = workspace.Name;
  renamed.OrganisationName = organisation.Name;
  if (Status st = saveWorkspace(renamed); !st.ok()) logf("workspace: {}", st.error().message());
}

Result<bool> Workspace::managesWorkspace(std::string_view organisation, std::string_view project) {
  const gateway::Scope scope{std::string(organisation), std::string(project)};
  auto manager = session::registerManager(till_.gateway(), &scope);
  if (manager.ok()) return *manager;
  // Any 4xx answer counts as "does not manage" and is logged. For example, 403 gives false, while
  // a 500 or an error with no status is returned as a failure.
  if (auto status = gateway::apiStatus(manager.error()); status && *status >= 400 && *status <= 499) {
    logf("workspace: register access for {}: {}", project, manager.error().message());
    return false;
  }
  return manager.error();
}

Result<std::vector<session::WorkspaceChoice>> Workspace::managedChoices(
    const std::vector<session::Organisation>& organisations, const std::optional<session::WorkspaceBinding>& current) {
  std::vector<session::WorkspaceChoice> choices;
  for (const auto& org : organisations) {
    for (const auto& p : org.Projects) {
      // This makes one gateway call per project. The first failure that is not a 4xx aborts the
      // whole list.
      LF_ASSIGN_OR_RETURN(bool manages, managesWorkspace(org.Reference, p.Identity));
      if (!manages) continue;
      // A choice is current only when both the organisation and the project references match the
      // binding.
      const bool isCurrent = current && current->Organisation == org.Reference && current->Project == p.Identity;
      choices.push_back({org.Reference, org.Name, p.Identity, p.Name, p.IsTest, isCurrent});
    }
  }
  return choices;
}

Result<session::WorkspaceBinding> Workspace::managedWorkspace(std::string_view organisation,
                                                              std::string_view project) {
  gateway::Client& gw = till_.gateway();
  // The profile is loaded first because its name becomes BoundBy.
  auto profileJson = gw.GetProfile();
  if (!profileJson.ok()) return Error::wrap("failed to load profile", profileJson.error());
  auto profile = session::Profile::fromJson(*profileJson);
  if (!profile.ok()) {
    return Error::wrap("failed to load profile",
                       gateway::Client::decodeFailure("/identity-service/profile", 200, profile.error()));
  }
  LF_ASSIGN_OR_RETURN(std::vector<session::Organisation> organisations, loadOrganisations(gw));
  const session::Organisation* org = session::findWorkspace(organisations, organisation, project);
  if (!org) return Error("your account can't open that workspace");
  // The dereference relies on findWorkspace returning only an organisation that holds this
  // project.
  const session::Project& workspace = *org->project(project);
  LF_ASSIGN_OR_RETURN(bool manages, managesWorkspace(org->Reference, workspace.Identity));
  if (!manages) return Error(fmt::format("only a register manager of {} can put this till there", workspace.Name));
  return session::WorkspaceBinding{org->Reference,  org->Name,      workspace.Identity,
                                   workspace.Name,  profile->name(), formatRfc3339Seconds(till_.clock().now())};
}

// The checks run in order (storage, manager role, online), and the first one that fails gives its
// sentence. For example, action "move" without the manager role gives "only a register manager can
// move this till".
Status Workspace::managerOnline(std::string_view action) {
  if (!till_.store()) return Error(std::string(context::kNoLocalStorage));
  const context::TillSession s = till_.session();
  if (!s.Manager) return Error(fmt::format("only a register manager can {} this till", action));
  // Any one of these counts as offline: the session is offline, the mode setting is "offline", or
  // the token fingerprint is empty.
  if (s.Offline || till_.settings().Mode == "offline" || till_.gateway().tokenFingerprint().empty()) {
    return Error(fmt::format("sign in online to {} this till", action));
  }
  return {};
}

Status Workspace::ChooseWorkspace(std::string_view organisation, std::string_view project) {
  if (!till_.authenticated() || till_.gateway().tokenFingerprint().empty()) {
    return Error("sign in online to set up this till");
  }
  // A read failure aborts here, and so does a failure to save an adopted binding. An existing
  // binding is refused, because moving a till is not done here.
  LF_ASSIGN_OR_RETURN(std::optional<session::WorkspaceBinding> bound, boundWorkspace());
  if (bound) {
    return Error(fmt::format("this till is already set up for {}. A register manager can move it in Settings",
                             bound->Name));
  }
  LF_ASSIGN_OR_RETURN(session::WorkspaceBinding binding, managedWorkspace(organisation, project));
  return saveWorkspace(binding);
}

Result<std::optional<TillWorkspaceView>> Workspace::TillWorkspace() {
  LF_ASSIGN_OR_RETURN(std::optional<session::WorkspaceBinding> bound, boundWorkspace());
  if (!bound) return std::optional<TillWorkspaceView>();
  // CanMove is just whether managerOnline("move") succeeds. Its error sentence is dropped.
  return std::optional<TillWorkspaceView>(TillWorkspaceView{bound->OrganisationName, bound->Name, bound->BoundBy,
                                                            wholeSeconds(bound->BoundAt),
                                                            managerOnline("move").ok()});
}

}  // namespace ledgerfoil::app
