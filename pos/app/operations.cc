/*
 * Maps each bridge operation name to a handler that decodes the JSON arguments, runs a member on
 * the App or on one part of the calling window's till, and encodes its answer. The subsystemOf
 * specializations give, for each class the table binds with onTill, the till accessor that yields
 * the object. The table is built once, on first use, and both dispatch and operationNames read it.
 * dispatch looks the name up and hands the handler the table's own key together with the app, the
 * caller's context and the arguments.
 */
#include "pos/app/operations.h"

#include <fmt/format.h>

#include <map>

#include "pos/app/app.h"
#include "pos/app/binding.h"
#include "pos/selling/cart_operations.h"
#include "pos/selling/checkout.h"
#include "pos/selling/local_carts.h"
#include "pos/selling/scanning.h"
#include "pos/session/approvals.h"
#include "pos/session/sign_in.h"
#include "pos/shifts/shifts.h"

namespace ledgerfoil::app {

namespace binding {

// Till is itself one of the bound classes, so its own members such as NetworkStatus run on the
// till directly.
template <>
Till& subsystemOf<Till>(Till& till) {
  return till;
}
// With Till, these specializations cover exactly the classes whose members appear in the table's
// onTill entries; App members go through onApp instead.
template <>
selling::Scanning& subsystemOf<selling::Scanning>(Till& till) {
  return till.scanning();
}
template <>
selling::CartOperations& subsystemOf<selling::CartOperations>(Till& till) {
  return till.cartOperations();
}
template <>
selling::Checkout& subsystemOf<selling::Checkout>(Till& till) {
  return till.checkout();
}
template <>
session::SignIn& subsystemOf<session::SignIn>(Till& till) {
  return till.signIn();
}
template <>
Workspace& subsystemOf<Workspace>(Till& till) {
  return till.workspace();
}
template <>
shifts::Shifts& subsystemOf<shifts::Shifts>(Till& till) {
  return till.shifts();
}
template <>
session::Approvals& subsystemOf<session::Approvals>(Till& till) {
  return till.approvals();
}
template <>
SettingsEditor& subsystemOf<SettingsEditor>(Till& till) {
  return till.settingsEditor();
}

}  // namespace binding

namespace {

using binding::onApp;
using binding::onTill;
using selling::CartOperations;
using selling::Checkout;
using selling::Scanning;
using session::Approvals;
using session::SignIn;
using shifts::Shifts;

// What a window without a till sees: every field of the network status empty.
Json emptyNetworkStatus() {
  // Every field is present, as an empty string or zero, so a window without a till gets a status
  // of the same shape; NetworkStatus and CheckNetwork both use it.
  return Json{{"state", ""},       {"latency_ms", 0},     {"failures", 0},      {"endpoint", ""},
              {"checked_at", ""}, {"changed_at", ""},   {"last_online_at", ""}};
}

// An entry given a Json value answers with it when the window has no till: IsAuthenticated gives
// false and LockTill null, as the tests check. An entry without one fails with App::kNoTill
// instead.
const std::map<std::string_view, binding::Handler>& table() {
  // The map is allocated once and never deleted, so it stays usable by code running during static
  // destruction. A function-local static is initialised thread-safely. Its keys are string
  // literals, so the string_view keys never dangle.
  static const auto* t = new std::map<std::string_view, binding::Handler>{
      {"NetworkStatus", onTill<&Till::NetworkStatus>(emptyNetworkStatus())},
      {"CheckNetwork", onTill<&Till::CheckNetwork>(emptyNetworkStatus())},
      {"LockTill", onTill<&Till::LockTill>(Json())},
      {"Login", onTill<&SignIn::Login>()},
      {"VerifyOtp", onTill<&SignIn::VerifyOtp>()},
      {"VerifyTotp", onTill<&SignIn::VerifyTotp>()},
      {"VerifyCurrentPassword", onTill<&SignIn::VerifyCurrentPassword>()},
      {"VerifyCurrentTotp", onTill<&SignIn::VerifyCurrentTotp>()},
      {"Bootstrap", onTill<&SignIn::Bootstrap>()},
      {"Logout", onTill<&SignIn::Logout>()},
      {"IsAuthenticated", onTill<&SignIn::IsAuthenticated>(Json(false))},
      {"OfflineCashiers", onTill<&SignIn::OfflineCashiers>()},
      {"SignInWithPin", onTill<&SignIn::SignInWithPin>()},
      {"UnlockWithPin", onTill<&SignIn::UnlockWithPin>()},
      {"PinUnlockAvailable", onTill<&SignIn::PinUnlockAvailable>(Json(false))},
      {"ChooseWorkspace", onTill<&Workspace::ChooseWorkspace>()},
      {"TillWorkspace", onTill<&Workspace::TillWorkspace>()},
      {"CatalogStatus", onTill<&Till::CatalogStatus>()},
      {"SyncCatalog", onTill<&Till::SyncCatalog>()},
      {"ScanItem", onTill<&Scanning::ScanItem>()},
      {"LookupProduct", onTill<&Scanning::LookupProduct>()},
      {"SearchProducts", onTill<&Scanning::SearchProducts>()},
      {"Categories", onTill<&Scanning::Categories>()},
      {"CatalogKinds", onTill<&Scanning::CatalogKinds>()},
      {"LookupCatalogue", onTill<&Scanning::LookupCatalogue>()},
      {"AddFromCatalogue", onTill<&Scanning::AddFromCatalogue>()},
      {"RegisterCarts", onTill<&CartOperations::RegisterCarts>()},
      {"OpenCart", onTill<&CartOperations::OpenCart>()},
      {"HoldCart", onTill<&CartOperations::HoldCart>()},
      {"RenameCart", onTill<&CartOperations::RenameCart>()},
      {"DeleteCart", onTill<&CartOperations::DeleteCart>()},
      {"ClearCart", onTill<&CartOperations::ClearCart>()},
      {"AddVariant", onTill<&CartOperations::AddVariant>()},
      {"AddPack", onTill<&CartOperations::AddPack>()},
      {"AddPricedVariant", onTill<&CartOperations::AddPricedVariant>()},
      {"SetItemQuantity", onTill<&CartOperations::SetItemQuantity>()},
      {"SetItemPrice", onTill<&CartOperations::SetItemPrice>()},
      {"RemoveItem", onTill<&CartOperations::RemoveItem>()},
      {"OverridePrice", onTill<&CartOperations::OverridePrice>()},
      {"ClearPriceOverride", onTill<&CartOperations::ClearPriceOverride>()},
      {"SetAdjustmentApplied", onTill<&CartOperations::SetAdjustmentApplied>()},
      {"SalesPeople", onTill<&CartOperations::SalesPeople>()},
      {"SetSalesPerson", onTill<&CartOperations::SetSalesPerson>()},
      {"SetCartCustomer", onTill<&CartOperations::SetCartCustomer>()},
      {"ApplyPromotionCode", onTill<&CartOperations::ApplyPromotionCode>()},
      {"Charge", onTill<&Checkout::Charge>()},
      {"PayQuote", onTill<&Checkout::PayQuote>()},
      {"VoidQuote", onTill<&Checkout::VoidQuote>()},
      {"Registers", onTill<&Shifts::Registers>()},
      {"Register", onTill<&Shifts::Register>()},
      {"CurrentShift", onTill<&Shifts::CurrentShift>()},
      {"OpenShift", onTill<&Shifts::OpenShift>()},
      {"CloseShift", onTill<&Shifts::CloseShift>()},
      {"OpenTillWindow", onApp<&App::OpenTillWindow>()},
      {"RemoveTill", onApp<&App::RemoveTill>()},
      {"ResetTill", onApp<&App::ResetTill>()},
      {"ApprovalManagers", onTill<&Approvals::ApprovalManagers>()},
      {"ApprovalRequired", onTill<&Approvals::ApprovalRequired>(Json(false))},
      {"ApproveAction", onTill<&Approvals::ApproveAction>()},
      {"ClearApproval", onTill<&Approvals::ClearApproval>(Json())},
      {"LocalData", onTill<&Till::LocalData>(Json())},
      {"ReplaceTillKey", onTill<&Till::ReplaceTillKey>(Json())},
      {"ExportSyncFile", onTill<&Till::ExportSyncFile>()},
      {"ImportSyncFile", onTill<&Till::ImportSyncFile>()},
      {"Settings", onTill<&SettingsEditor::Settings>(Json())},
      {"UpdateSettings", onTill<&SettingsEditor::UpdateSettings>()},
  };
  return *t;
}

}  // namespace

Result<Json> dispatch(App& app, const bridge::CallContext& ctx, std::string_view operation, const Json& args) {
  const auto& t = table();
  // find compares the string_view by content, so the caller's view only has to last for this call.
  auto it = t.find(operation);
  // An unknown name fails with kNotFound. The message is the bridge's unknown-operation text, a
  // colon, a space and the name.
  if (it == t.end()) {
    return Error(fmt::format("{}: {}", bridge::kUnknownOperation, operation), ErrorKind::kNotFound);
  }
  // The handler gets it->first, which lives as long as the table, and uses it as the name in
  // messages such as "argument 3 of ScanItem".
  return it->second(it->first, app, ctx, args);
}

// std::map keeps its keys ordered, so the names come out sorted byte-wise. Each view points at a
// table literal and stays valid after the call.
std::vector<std::string_view> operationNames() {
  std::vector<std::string_view> names;
  for (const auto& [name, _] : table()) names.push_back(name);
  return names;
}

}  // namespace ledgerfoil::app
