// The offline sale a local checkout stores, key by key, for a cart that holds every kind of line
// and adjustment, with the figures worked out by hand.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "orm/domain/offline/records.h"
#include "pos/selling/checkout.h"
#include "pos/selling/checkout_testing.h"

namespace ledgerfoil::selling {
namespace {

using namespace testing;  // the selling fixture and its data
namespace models = orm::models;

// Charges one four-line cart on a local till and checks the sale it queues in the outbox against
// JSON worked out by hand, first key by key and then as a whole. The fixture starts the till and
// seeds the catalogue and the offline pricing. It then builds and saves the cart. Charge prices,
// numbers and queues the sale, and the test reads back the single pending outbox row. The pack,
// promotion and service-account ids are fixed so that the expected JSON can name them.
constexpr std::string_view kPackId = "d0000000-0000-4000-8000-000000000006";
constexpr std::string_view kPromotion = "c0000000-0000-4000-8000-000000000001";
constexpr std::string_view kServiceAccount = "e0000000-0000-4000-8000-000000000001";

class CheckoutSaleTest : public CheckoutFixture {};

TEST_F(CheckoutSaleTest, TheStoredSaleOfAMixedCartMatchesTheHandWorkedFigures) {
  CheckoutTill& till = startCheckoutTill();
  // Tea 3.20 with 15 % tax included and a 10 % promotion; rice 2.40 a kilogram with 10 % tax on
  // top; cola 1.20 each or 6.00 the six-pack; cake 5.00, overridden to 4.00 by a manager.
  store::Product tea = productRow(1, "TEA", "Tea", "3.20");
  // The variant title reaches only the stored line's variant_title ("Green"), not its title.
  tea.variant_title = "Green";
  tea.is_taxable = true;
  tea.tax_name = "VAT 15%";
  tea.tax_rate = dec("15");
  // With tax inclusive, the 3.20 already holds the 15 %, so the net unit rate is 3.20 / 1.15 =
  // 2.7826, which is the "rate" stored for tea.
  tea.tax_inclusive = true;
  store::Product rice = productRow(2, "RICE", "Rice", "2.40");
  // Selling by the kilogram lets the cart line carry 0.75 and the stored line and item carry unit
  // "KG".
  rice.selling_unit = "KG";
  rice.is_taxable = true;
  rice.tax_name = "VAT 10%";
  rice.tax_rate = dec("10");
  store::Product cola = productRow(3, "COLA", "Cola", "1.20");
  // A pack of six priced 6.00; the stored line keeps its pack_id, pack_name and unit_factor 6, and
  // prices one pack at 6.
  cola.packs = {{std::string(kPackId), "Six-pack", qty("6"), dec("6"), std::nullopt}};
  store::Product cake = productRow(4, "CAKE", "Cake", "5.00");
  seedCatalog(till, {tea, rice, cola, cake});

  gateway::OfflinePricing pricing = pricingFor();
  models::PromotionProfile onTea;
  onTea.Id = Uuid::parse(kPromotion).value();
  onTea.Title = "Tea 10%";
  // An automatic promotion needs no code, so the stored adjustment and discount have code_used and
  // code null.
  onTea.Method = "AUTOMATIC";
  onTea.Type = "PERCENTAGE";
  onTea.Status = "ACTIVE";
  onTea.AppliesTo = "SPECIFIC_PRODUCTS";
  // Only tea's product id is eligible, so no other line gets a PROMOTION allocation.
  onTea.EligibleProductIds = {Uuid::parse(productId(1)).value()};
  onTea.Value = dec("10");
  // Starting a day before the fixture clock puts the promotion in force at the moment Charge runs.
  onTea.StartsAt = clock_.now() - std::chrono::hours(24);
  pricing.Promotions = {onTea};
  pricing.ServiceAdjustments = {
      {"Service", Uuid::parse(kServiceAccount).value(), dec("10"), "PERCENTAGE_RATE", "ADDITION"}};
  savePricing(till, pricing);

  // Two teas, so the inclusive 6.40 is split into net and tax before the promotion is taken off
  // the net.
  store::CartLine teaLine = storeLine(1, "2");
  store::CartLine riceLine = storeLine(2, "0.75");
  riceLine.Unit = "KG";
  store::CartLine packLine = storeLine(3, "1");
  packLine.PackId = std::string(kPackId);
  packLine.PackName = "Six-pack";
  // The unit factor of 6 tells pricing that one pack line stands for six colas.
  packLine.UnitFactor = dec("6");
  models::CartManualDiscount dented;
  dented.Type = "FLAT_RATE";
  dented.Value = dec("0.50");
  dented.Reason = "dented";
  // The manual discount is stored three ways: as the line's MANUAL allocation, as its
  // manual_discount, and as an adjustment whose line_amounts follow cart line order (0, 0, 0.5,
  // 0).
  packLine.ManualDiscount = dented;
  store::CartLine cakeLine = storeLine(4, "1");
  cakeLine.PriceOverride = dec("4");
  cakeLine.OverrideReason = "day old";
  // The override sets the rate to 4 and is stored with list_price 5, the reason and the approving
  // manager's id.
  cakeLine.OverrideBy = std::string(kManager);
  const store::Cart cart = cartWith(till, {teaLine, riceLine, packLine, cakeLine});

  // The card amount has more than four places; it is stored as 1.2346, so 20 + 1.2346 = 21.2346 is
  // tendered against 18.964.
  auto sale = till.checkout.Charge(cart.Id, {{"CASH", 20, std::nullopt}, {"CARD", 1.234567, std::string("auth-1")}});
  ASSERT_THAT(sale, IsOk());
  const std::vector<store::OutboxEntry> rows = till.store()->PendingOutbox().value();
  // A successful local sale leaves exactly one pending outbox row, and its payload is the sale.
  ASSERT_EQ(rows.size(), 1u);
  auto stored = orm::offline::Sale::fromText(rows[0].payload);
  ASSERT_THAT(stored, IsOk());
  // The payload must parse as the offline sale record and pass that record's own validation, not
  // just match the text.
  EXPECT_THAT(stored->Validate(), IsOk());

  // Tea: 6.40 with tax inside is 5.5652 net and 0.8348 tax; 10 % off the net is 0.5565, leaving
  // 5.0087 taxed 0.7513, 5.76 in all. Rice: 0.75 kg × 2.40 = 1.80 and 0.18 tax. Cola: the six-pack
  // at 6.00 (cheaper than six at 1.20), less 0.50 by hand. Cake: 4.00 instead of its list 5.00.
  // Service: 10 % of the lines' 17.24. Total 17.3652 − 1.0565 + 0.9313 + 1.724 = 18.964.
  std::string expected = R"json(
{
  "id": "@ID@",
  "register_id": "3f1d6a52-8c1e-4b7a-9f0e-2d5c8b1a7e01",
  "cashier_id": "a3333333-3333-4333-8333-333333333333",
  "shift_id": "5a000000-0000-4000-8000-000000000001",
  "customer_id": "0c9e7d14-5b2a-4f3c-8e61-7a2b9d4c1f02",
  "receipt_number": "@RECEIPT@",
  "currency_code": "EUR",
  "exchange_rate": "1",
  "subtotal": "17.3652",
  "discount_total": "1.0565",
  "tax_total": "0.9313",
  "adjustment_total": "1.724",
  "total": "18.964",
  "occurred_at": "2024-10-04T00:00:00Z",
  "catalog_synced_at": "2024-10-04T00:00:00Z",
  "items": [
    {"detail": "Tea", "sku": "", "tax_name": "", "unit": "EACH", "kind": "GOODS", "quantity": 2, "inventory_id": null, "account_id": null, "tax_id": null, "location_id": null, "vat": "0.7513", "rate": "2.7826", "amount": "6.3165", "discount": "0.5565", "undiscounted_vat": "0.8348", "cost_price": null, "discount_allocations": [{"source": "PROMOTION", "level": "LINE", "promotion_id": "c0000000-0000-4000-8000-000000000001", "name": "Tea 10%", "amount": "0.5565"}], "dynamic_fields": null},
    {"detail": "Rice", "sku": "", "tax_name": "", "unit": "KG", "kind": "GOODS", "quantity": 0.75, "inventory_id": null, "account_id": null, "tax_id": null, "location_id": null, "vat": "0.18", "rate": "2.4", "amount": "1.98", "discount": "0", "cost_price": null, "dynamic_fields": null},
    {"detail": "Cola", "sku": "", "tax_name": "", "unit": "Six-pack", "kind": "GOODS", "quantity": 1, "unit_factor": "6", "inventory_id": null, "account_id": null, "tax_id": null, "location_id": null, "vat": "0", "rate": "6", "amount": "6", "discount": "0.5", "undiscounted_vat": "0", "cost_price": null, "discount_allocations": [{"source": "MANUAL", "level": "LINE", "name": "Discount: dented", "reason": "dented", "amount": "0.5"}], "manual_discount": {"type": "FLAT_RATE", "value": "0.5", "reason": "dented"}, "dynamic_fields": null},
    {"detail": "Cake", "sku": "", "tax_name": "", "unit": "EACH", "kind": "GOODS", "quantity": 1, "inventory_id": null, "account_id": null, "tax_id": null, "location_id": null, "vat": "0", "rate": "4", "amount": "4", "discount": "0", "cost_price": null, "dynamic_fields": null}
  ],
  "adjustments": [
    {"name": "Tea 10%", "account_id": "00000000-0000-0000-0000-000000000000", "value": "0.5565", "type": "FLAT_RATE", "operation": "SUBTRACTION", "promotion_id": "c0000000-0000-4000-8000-000000000001", "code_used": null, "amount": "0.5565", "loyalty_points": null},
    {"name": "Discount: dented", "account_id": "00000000-0000-0000-0000-000000000000", "value": "0.5", "type": "FLAT_RATE", "operation": "SUBTRACTION", "promotion_id": null, "code_used": null, "amount": "0.5", "loyalty_points": null, "manual": {"reason": "dented", "level": "LINE", "type": "FLAT_RATE", "value": "0.5", "line_amounts": ["0", "0", "0.5", "0"]}},
    {"name": "Service", "account_id": "e0000000-0000-4000-8000-000000000001", "value": "10", "type": "PERCENTAGE_RATE", "operation": "ADDITION", "promotion_id": null, "code_used": null, "amount": "1.724", "loyalty_points": null}
  ],
  "lines": [
    {"variant_id": "a0000000-0000-4000-8000-000000000001", "product_id": "b0000000-0000-4000-8000-000000000001", "inventory_id": null, "tax_id": null, "sku": "TEA", "title": "Tea", "tax_name": "VAT 15%", "variant_title": "Green", "tax_inclusive": true, "unit": "EACH", "kind": "GOODS", "quantity": 2, "unit_price": "3.2", "rate": "2.7826", "tax_rate": "15", "subtotal": "5.5652", "discount": "0.5565", "undiscounted_tax": "0.8348", "tax": "0.7513", "total": "5.76", "discount_allocations": [{"source": "PROMOTION", "level": "LINE", "promotion_id": "c0000000-0000-4000-8000-000000000001", "name": "Tea 10%", "amount": "0.5565"}]},
    {"variant_id": "a0000000-0000-4000-8000-000000000002", "product_id": "b0000000-0000-4000-8000-000000000002", "inventory_id": null, "tax_id": null, "sku": "RICE", "title": "Rice", "tax_name": "VAT 10%", "variant_title": "", "tax_inclusive": false, "unit": "KG", "kind": "GOODS", "quantity": 0.75, "unit_price": "2.4", "rate": "2.4", "tax_rate": "10", "subtotal": "1.8", "discount": "0", "undiscounted_tax": "0.18", "tax": "0.18", "total": "1.98", "discount_allocations": []},
    {"variant_id": "a0000000-0000-4000-8000-000000000003", "product_id": "b0000000-0000-4000-8000-000000000003", "inventory_id": null, "tax_id": null, "sku": "COLA", "title": "Cola", "tax_name": "", "variant_title": "", "tax_inclusive": false, "unit": "EACH", "kind": "GOODS", "quantity": 1, "pack_id": "d0000000-0000-4000-8000-000000000006", "pack_name": "Six-pack", "unit_factor": "6", "unit_price": "6", "rate": "6", "tax_rate": "0", "subtotal": "6", "discount": "0.5", "undiscounted_tax": "0", "tax": "0", "total": "5.5", "discount_allocations": [{"source": "MANUAL", "level": "LINE", "name": "Discount: dented", "reason": "dented", "amount": "0.5"}]},
    {"variant_id": "a0000000-0000-4000-8000-000000000004", "product_id": "b0000000-0000-4000-8000-000000000004", "inventory_id": null, "tax_id": null, "sku": "CAKE", "title": "Cake", "tax_name": "", "variant_title": "", "tax_inclusive": false, "unit": "EACH", "kind": "GOODS", "quantity": 1, "unit_price": "4", "rate": "4", "tax_rate": "0", "subtotal": "4", "discount": "0", "undiscounted_tax": "0", "tax": "0", "total": "4", "discount_allocations": [], "override": {"list_price": "5", "reason": "day old", "approved_by": "a1111111-1111-4111-8111-111111111111"}}
  ],
  "discounts": [
    {"promotion_id": "c0000000-0000-4000-8000-000000000001", "title": "Tea 10%", "code": null, "amount": "0.5565"}
  ],
  "tenders": [
    {"method": "CASH", "amount": "20", "reference": null},
    {"method": "CARD", "amount": "1.2346", "reference": "auth-1"}
  ]
}
)json";
  // The sale id and receipt number are generated at checkout, so they are written into the
  // expected text only after the stored sale is read back.
  for (const auto& [placeholder, value] : {std::pair<std::string, std::string>{"@ID@", stored->Id.toString()},
                                           {"@RECEIPT@", stored->ReceiptNumber}}) {
    // replace works on the first match; each marker appears exactly once in the expected text.
    expected.replace(expected.find(placeholder), placeholder.size(), value);
  }
  const Json want = parseJson(expected).value();
  const Json got = parseJson(rows[0].payload).value();
  // Comparing each expected key on its own names the key that differs. This loop only walks the
  // expected keys, so extra keys in the payload pass it.
  for (const auto& [key, value] : want.items()) EXPECT_EQ(got[key], value) << key;
  // The dump comparison catches what the loop cannot: extra keys and keys in a different order.
  EXPECT_EQ(dumpJson(got), dumpJson(want)) << "the keys or their order differ";
  // The receipt number on the stored sale is the same as the quote reference the caller is given.
  EXPECT_EQ(stored->ReceiptNumber, sale->Quote.QuoteReference);
  // The confirmation shows the total as text at two places, so 18.964 reads "18.96".
  EXPECT_EQ(sale->Confirmation->Quote.Amount, "18.96");
  // The quote keeps the unrounded total as a number.
  EXPECT_EQ(sale->Quote.Amount, 18.964);
  // Change is the rounded tenders less the total: 21.2346 − 18.964 = 2.2706.
  EXPECT_EQ(sale->Confirmation->ChangeDue, 2.2706);
}

}  // namespace
}  // namespace ledgerfoil::selling
