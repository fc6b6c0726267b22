/*
 * Tests how a line's approval title is composed and how cartSnapshot picks its source: a
 * till-local cart is read locally, any other cart from the back office, with a missing remote cart
 * reworded to kCartGone and other back-office failures left as they are.
 */
#include "pos/selling/approval_detail.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pos/selling/selling_testing.h"

namespace ledgerfoil::selling {
namespace {

using namespace testing;  // the selling fixture and its data

constexpr std::string_view kRemoteCart = "c2222222-2222-4222-8222-222222222222";

TEST(ApprovalDetailTest, ALineIsNamedWithItsVariantAndPack) {
  struct Case {
    std::string variant;
    std::optional<std::string> pack;
    std::string title;
  };
  // An empty pack name is treated like no pack at all; a " · " separator is added only for a
  // non-empty part.
  const Case cases[] = {
      {"", std::nullopt, "Cola"},
      {"Cherry", std::nullopt, "Cola \u00b7 Cherry"},
      {"", "Six-pack", "Cola \u00b7 Six-pack"},
      {"Cherry", "Six-pack", "Cola \u00b7 Cherry \u00b7 Six-pack"},
      {"", "", "Cola"},
  };
  for (const Case& c : cases) {
    gateway::CartItem line;
    line.Sku = "COLA";
    line.Title = "Cola";
    line.VariantTitle = c.variant;
    line.PackName = c.pack;
    line.Quantity = 1.5;
    line.Total = 7.123456;
    const auto d = itemDetail(line);
    EXPECT_EQ(d.Title, c.title);
    EXPECT_EQ(d.Sku, "COLA");
    EXPECT_EQ(d.Quantity->toString(), "1.5");
    EXPECT_EQ(d.Amount->toString(), "7.1235");
    // A line detail never sets Lines, so it keeps its default of 0.
    EXPECT_EQ(d.Lines, 0);
  }
}

class CartSnapshotTest : public SellingFixture {};

// The local cart totals 2 × 3.20 + 1 × 1.05 = 7.45 and never reaches the back office; the remote
// cart comes from the back office with one line and 12.5; a 404 becomes kCartGone while a 409
// keeps its conflict kind.
TEST_F(CartSnapshotTest, ALocalCartIsReadOnTheTillAndAnyOtherFromTheBackOffice) {
  SellingTill& till = startTill();
  seedCatalog(till, {productRow(1, "TEA", "Tea", "3.20"), productRow(2, "MILK", "Milk", "1.05")});
  savePricing(till, pricingFor());
  store::Cart local = openCart(till);
  ASSERT_THAT(till.carts.addLocalVariant(local, variantId(1), "", qty("2"), std::nullopt), IsOk());
  // The cart is read again after the first add, so the second add works on the updated local cart.
  local = *till.carts.localCart(local.Id);
  ASSERT_THAT(till.carts.addLocalVariant(local, variantId(2), "", qty("1"), std::nullopt), IsOk());

  auto snap = cartSnapshot(till, till.carts, local.Id);
  ASSERT_THAT(snap, IsOk());
  const auto whole = cartDetail(*snap);
  EXPECT_EQ(whole.Lines, 2);
  EXPECT_EQ(whole.Amount->toString(), "7.45");
  EXPECT_TRUE(backOffice_.requests().empty()) << "a local cart never asks the back office";

  till.gateway().setToken("tok");
  till.gateway().setScope("org", "ws");
  backOffice_.onEnvelope("GET", fmt::format("/commerce-service/commerce/carts/{}", kRemoteCart),
                         Json{{"id", kRemoteCart}, {"total", 12.5}, {"items", Json::array({Json{{"id", "L1"}}})}});
  auto remote = cartSnapshot(till, till.carts, kRemoteCart);
  ASSERT_THAT(remote, IsOk());
  EXPECT_EQ(cartDetail(*remote).Lines, 1);
  EXPECT_EQ(cartDetail(*remote).Amount->toString(), "12.5");

  backOffice_.on("GET", "/commerce-service/commerce/carts/gone").fail(404, "cart not found");
  EXPECT_THAT(cartSnapshot(till, till.carts, "gone"), HasError(std::string(kCartGone)));
  backOffice_.on("GET", "/commerce-service/commerce/carts/locked").fail(409, "cart is being paid");
  EXPECT_THAT(cartSnapshot(till, till.carts, "locked"), store::testing::HasKind(ErrorKind::kConflict))
      << "only a missing cart is reworded";
}

}  // namespace
}  // namespace ledgerfoil::selling
