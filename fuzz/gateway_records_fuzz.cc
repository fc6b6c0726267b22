// The back office's answer decoders on arbitrary JSON. The first byte picks a decoder, the rest is
// the JSON it reads. Each gives an error or a record whose JSON survives a second decode unchanged
// (toJson → fromJson → toJson gives the same text); a wire record's front-end view must also be
// JSON that reads back as written (no number lost to null on the way). A top-level array is also
// tried item by item, as most answers are lists.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <typeinfo>

#include "base/json.h"
#include "fuzz/fuzz_check.h"
#include "orm/domain/offline/catalog.h"
#include "pos/gateway/cart_view.h"
#include "pos/gateway/offline_pricing.h"
#include "pos/gateway/products.h"
#include "pos/gateway/records_customers.h"
#include "pos/gateway/records_layaways.h"
#include "pos/gateway/records_registers.h"
#include "pos/gateway/records_returns.h"
#include "pos/gateway/records_shifts.h"

namespace {

using ledgerfoil::Json;
namespace gw = ledgerfoil::gateway;

void sameText(const Json& first, const Json& second, const char* type, const char* what) {
  const std::string a = ledgerfoil::dumpJson(first);
  const std::string b = ledgerfoil::dumpJson(second);
  if (a != b) {
    std::fprintf(stderr, "%s %s: %s\n  became %s\n", type, what, a.c_str(), b.c_str());
    LF_FUZZ_CHECK(false, type);
  }
}

// The JSON as the front-end reads it (plain JSON numbers, not the exact-decimal reading of
// parseJson): dumped and parsed again, it must be the same value.
void rereads(const Json& j, const char* type) {
  const Json back = Json::parse(ledgerfoil::dumpJson(j), nullptr, /*allow_exceptions=*/false);
  LF_FUZZ_CHECK(!back.is_discarded(), type);
  sameText(j, back, type, "view");
}

template <class T>
const T* roundTrip(const Json& j, ledgerfoil::Result<T>& record) {
  const char* type = typeid(T).name();
  record = T::fromJson(j);
  if (!record.ok()) return nullptr;
  const Json first = record->toJson();
  auto again = T::fromJson(first);
  LF_FUZZ_CHECK(again.ok(), type);
  sameText(first, again->toJson(), type, "round trip");
  rereads(first, type);
  return &*record;
}

template <class T>
void decode(const Json& j) {
  ledgerfoil::Result<T> r{ledgerfoil::Error("unset")};
  roundTrip<T>(j, r);
}

// A wire record: also its view, whose JSON must read back as written.
template <class Wire>
void decodeWire(const Json& j) {
  ledgerfoil::Result<Wire> r{ledgerfoil::Error("unset")};
  const Wire* w = roundTrip<Wire>(j, r);
  if (!w) return;
  if constexpr (requires(const Wire& x) { gw::toView(x); })
    rereads(gw::toView(*w).toJson(), typeid(Wire).name());
  else
    rereads(gw::toView(*w, "message").toJson(), typeid(Wire).name());
}

using Decoder = void (*)(const Json&);

constexpr Decoder kDecoders[] = {
    // Registers and organisation.
    decode<gw::Register>, decode<gw::TenderAccount>, decode<gw::Till>, decode<gw::Billing>,
    // Shift lists and the register summary.
    decode<gw::ShiftQuote>, decodeWire<gw::ShiftPaymentWire>, decode<gw::ShiftApproval>, decode<gw::ApprovalDetail>,
    decode<gw::TenderSummary>, decode<gw::QuoteSummary>, decode<gw::RegisterSummary>,
    // Customers.
    decode<gw::Customer>, decode<gw::Contact>, decode<gw::LoyaltyProgram>, decode<gw::LoyaltyAccount>,
    decodeWire<gw::StoreCreditWire>,
    // Layaways.
    decode<gw::QuoteTender>, decodeWire<gw::QuoteTenderWire>, decodeWire<gw::LayawayTermWire>,
    decodeWire<gw::LayawayWire>, decodeWire<gw::LayawayInstalmentWire>, decodeWire<gw::LayawayTenderWire>,
    decodeWire<gw::LayawayPaymentWire>, decodeWire<gw::LayawayCancelWire>, decode<gw::CancelLayawayInput>,
    // Returns.
    decodeWire<gw::ReturnableWire>, decodeWire<gw::ReturnableLineWire>, decode<gw::ReturnCondition>,
    decodeWire<gw::ReturnPreviewWire>, decodeWire<gw::SaleReturnWire>, decodeWire<gw::ReturnedItemWire>,
    decodeWire<gw::ReturnAdjustmentWire>, decode<gw::ReturnInput>, decode<gw::VoidReturnInput>,
    decode<gw::VoidedReturn>,
    // Products, carts and offline pricing.
    decode<gw::Product>, decode<gw::ProductPack>, decode<gw::ProductPage>, decode<gw::Category>,
    decode<gw::CatalogueItem>, decode<gw::CatalogueLookup>, decode<gw::Cart>, decode<gw::SalesPerson>,
    decode<gw::OfflinePricing>,
    // The offline catalogue.
    decode<ledgerfoil::orm::offline::CatalogProduct>, decode<ledgerfoil::orm::offline::CatalogPack>,
    decode<ledgerfoil::orm::offline::CatalogCategory>, decode<ledgerfoil::orm::offline::OfflineCatalogPage>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Decoder decoder = kDecoders[data[0] % std::size(kDecoders)];
  auto j = ledgerfoil::parseJson(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  if (!j.ok()) return 0;
  decoder(*j);
  if (j->is_array())
    for (const auto& item : *j) decoder(item);
  return 0;
}
