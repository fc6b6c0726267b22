// A whole till against the demo back office through its own sign-in: the one-time code, the
// workspace choice and binding, the bootstrap and session, registers and a shift, and a cashier
// signing in after the manager on the same till.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "pos/app/app_test_util.h"
#include "pos/app/till.h"
#include "pos/session/registration.h"
#include "testing/demo.h"
#include "testing/memory_shell.h"

namespace ledgerfoil::testing {
namespace {

using namespace std::chrono_literals;
using app::testing::AppFixture;
using app::testing::IsOk;

class DemoTillTest : public AppFixture {
 protected:
  std::unique_ptr<app::Till> startTill(bool ownHousekeeping = false) {
    app::TillEnv e = env();
    e.baseUrl = demo_.baseUrl();
    if (ownHousekeeping) {
      // The till's own config pull and uploads, and only the demo's key.
      e.housekeepingWork = nullptr;
      e.builtInAuthority = Error(std::string(session::kNoAuthorityKey));
    }
    auto till = std::make_unique<app::Till>(app::TillSlot{"1", root()}, std::move(e));
    bridge::WindowOptions options;
    options.name = "till-1";
    window_ = *shell_.createWindow(options);
    till->setWindow(&shell_, window_);
    till->start();
    monitor("1")->record("online");
    return till;
  }

  DemoBackOffice demo_;
  MemoryShell shell_;
  bridge::WindowId window_ = 0;
};

TEST_F(DemoTillTest, AManagerSetsUpTheTillAndOpensAShiftAndACashierSignsInAfter) {
  ASSERT_TRUE(demo_.running());
  auto till = startTill();

  auto first = till->signIn().Login(demo_.email(), demo_.password());
  ASSERT_THAT(first, IsOk());
  EXPECT_FALSE(first->Authenticated);
  EXPECT_TRUE(first->OtpRequired);
  auto wrong = till->signIn().VerifyOtp(first->Token, "000000");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().message(), "that code is not correct");
  auto verified = till->signIn().VerifyOtp(first->Token, demo_.code());
  ASSERT_THAT(verified, IsOk());
  EXPECT_TRUE(verified->Authenticated);

  // Unbound: the bootstrap offers the workspaces the manager runs.
  auto setup = till->signIn().Bootstrap();
  ASSERT_THAT(setup, IsOk());
  ASSERT_TRUE(setup->Setup.has_value());
  ASSERT_EQ(setup->Setup->size(), 2u);
  const session::WorkspaceChoice choice = setup->Setup->front();
  ASSERT_THAT(till->workspace().ChooseWorkspace(choice.Organisation, choice.Project), IsOk());

  auto boot = till->signIn().Bootstrap();
  ASSERT_THAT(boot, IsOk());
  EXPECT_FALSE(boot->Setup.has_value());
  EXPECT_FALSE(boot->Offline);
  EXPECT_TRUE(boot->CanManage);
  ASSERT_TRUE(boot->Workspace.has_value());
  EXPECT_EQ(boot->Workspace->Identity, choice.Project);
  EXPECT_EQ(boot->Profile.Email, demo_.email());
  const app::TillSession manager = till->session();
  EXPECT_TRUE(manager.Manager);
  EXPECT_EQ(manager.Project, choice.Project);
  EXPECT_EQ(till->gateway().scope().project, choice.Project);

  auto registers = till->shifts().Registers();
  ASSERT_THAT(registers, IsOk());
  ASSERT_FALSE(registers->empty());
  const gateway::Register& front = registers->front();
  auto opened = till->shifts().OpenShift(front.Id, 100, "");
  ASSERT_THAT(opened, IsOk());
  auto current = till->shifts().CurrentShift();
  ASSERT_THAT(current, IsOk());
  ASSERT_TRUE(current->has_value());
  EXPECT_EQ((*current)->Id, opened->Id);
  EXPECT_EQ((*current)->RegisterId, front.Id);

  // The cashier needs no code, manages no register and works in the till's workspace.
  ASSERT_THAT(till->signIn().Logout(), IsOk());
  EXPECT_FALSE(till->signIn().IsAuthenticated());
  auto cashier = till->signIn().Login("cashier@ledgerfoil.demo", demo_.password());
  ASSERT_THAT(cashier, IsOk());
  EXPECT_TRUE(cashier->Authenticated);
  auto cashierBoot = till->signIn().Bootstrap();
  ASSERT_THAT(cashierBoot, IsOk());
  EXPECT_FALSE(cashierBoot->Setup.has_value());
  EXPECT_FALSE(cashierBoot->CanManage);
  EXPECT_FALSE(till->session().Manager);
  EXPECT_EQ(till->session().Project, choice.Project);
  EXPECT_EQ(cashierBoot->Profile.Email, "cashier@ledgerfoil.demo");

  ASSERT_THAT(till->shutdown(), IsOk());
}

// Signs the manager in online and binds the till to the first workspace offered.
void signInOnline(app::Till& till, DemoBackOffice& demo) {
  auto first = till.signIn().Login(demo.email(), demo.password());
  ASSERT_THAT(first, IsOk());
  ASSERT_THAT(till.signIn().VerifyOtp(first->Token, demo.code()), IsOk());
  auto setup = till.signIn().Bootstrap();
  ASSERT_THAT(setup, IsOk());
  ASSERT_TRUE(setup->Setup.has_value() && !setup->Setup->empty());
  const session::WorkspaceChoice choice = setup->Setup->front();
  ASSERT_THAT(till.workspace().ChooseWorkspace(choice.Organisation, choice.Project), IsOk());
  ASSERT_THAT(till.signIn().Bootstrap(), IsOk());
}

TEST_F(DemoTillTest, AHousekeepingPassRegistersTheTillFetchesTheKeyAndPullsItsCashiers) {
  ASSERT_TRUE(demo_.running());
  auto till = startTill(true);
  signInOnline(*till, demo_);
  if (HasFatalFailure()) return;
  EXPECT_FALSE(till->LocalData()->AuthorityReady);

  // The loop may be running a pass of its own (the sign-in woke it): wait for one to finish the work.
  auto passUntil = [&](auto done) {
    for (int i = 0; i < 200 && !done(); ++i) {
      till->housekeeping();
      if (!done()) std::this_thread::sleep_for(50ms);
    }
  };
  passUntil([&] { return !till->LocalData()->LastConfigPullAt.empty(); });
  auto data = till->LocalData();
  ASSERT_THAT(data, IsOk());
  EXPECT_TRUE(data->AuthorityReady) << data->AuthorityIssue;
  EXPECT_FALSE(data->LastConfigPullAt.empty());
  EXPECT_EQ(data->Cashiers, 4);
  EXPECT_FALSE(data->LastImportAt.empty());
  EXPECT_TRUE(session::tillRegistered(*till, till->session().Project, till->identity()->Fingerprint()));
  auto cashiers = till->signIn().OfflineCashiers();
  ASSERT_THAT(cashiers, IsOk());
  std::vector<std::string> names;
  for (const auto& c : *cashiers) names.push_back(c.Name);
  EXPECT_THAT(names, ::testing::IsSupersetOf({"Alex Morgan", "Sam Lee"}));

  // A revoked till learns it on the next pass and says so.
  ASSERT_THAT(demo_.revokeTill(till->identity()->Fingerprint()), IsOk());
  passUntil([&] { return till->LocalData()->TillRevoked; });
  EXPECT_TRUE(till->LocalData()->TillRevoked);
  EXPECT_EQ(till->LocalData()->TillIssue, session::kRevokedIssue);
  ASSERT_THAT(till->shutdown(), IsOk());
}

}  // namespace
}  // namespace ledgerfoil::testing
