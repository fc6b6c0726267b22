// The workspace a till belongs to: reading, adopting and saving the binding, which workspaces a
// person manages, binding a new till (`ChooseWorkspace`), the binding as settings show it
// (`TillWorkspace`), and the readiness rule for moving, removing and resetting (`managerOnline`).
//
// The binding is JSON under the values key "workspace"; a till whose values hold none but whose
// cached bootstrap names a workspace adopts that one.
//
// Thread safety: every member may be called from any thread; the binding is read and written
// through the till's database, and no lock is held across a back-office call.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "pos/session/records.h"
#include "pos/session/sign_in.h"

namespace ledgerfoil::app {

class Till;

// The till's binding as shown in settings.
struct TillWorkspaceView {
  std::string OrganisationName;
  std::string Name;
  std::string BoundBy;
  std::string BoundAt;  // UTC, RFC 3339 whole seconds; empty when unknown
  bool CanMove = false;

  Json toJson() const;
};

class Workspace final : public session::Workspaces {
 public:
  explicit Workspace(Till& till) : till_(till) {}

  // session::Workspaces
  Result<std::optional<session::WorkspaceBinding>> boundWorkspace() override;
  Result<std::vector<session::WorkspaceChoice>> managedChoices(
      const std::vector<session::Organisation>& organisations,
      const std::optional<session::WorkspaceBinding>& current) override;
  void renameWorkspace(const session::WorkspaceBinding& binding, const session::Organisation& organisation,
                       const session::Project& workspace) override;

  Status saveWorkspace(const session::WorkspaceBinding& binding);
  // Whether the signed-in person manages that workspace; a 4xx answer means not (logged).
  Result<bool> managesWorkspace(std::string_view organisation, std::string_view project);
  // The binding the person may give the till for that workspace.
  Result<session::WorkspaceBinding> managedWorkspace(std::string_view organisation, std::string_view project);
  // A register manager signed in online, with local storage and the offline mode off; `action` is
  // the verb of the sentences ("move", "remove").
  Status managerOnline(std::string_view action);

  // Binds an unbound till.
  Status ChooseWorkspace(std::string_view organisation, std::string_view project);
  // The binding, or none when the till is not bound.
  Result<std::optional<TillWorkspaceView>> TillWorkspace();

 private:
  Till& till_;
};

}  // namespace ledgerfoil::app
