/*
 * Drives a BackOffice opened on a temporary folder with a manual clock, so session lifetimes and
 * catalogue delta cut-offs can be stepped exactly. Two helpers sign in and scope a call the way
 * the server would before handing it on. The tests check that tokens are stored only as hashes and
 * expire, that a sign-in's interim token serves only its own step, and that the offline catalogue
 * pages without repeats and then answers a delta after a sale.
 */
#include "tools/demo-backoffice/backoffice.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "tools/demo-backoffice/backoffice_testing.h"
#include "tools/demo-backoffice/seed.h"

namespace ledgerfoil::demo {
namespace {

using testing::bodyCall;
using testing::smallSettings;
using testing::TempFolder;
using ::testing::HasSubstr;
using ::testing::Not;

// Every test starts its clock here, so the delta cut-off and the expiry steps below are measured
// from a known instant.
const TimePoint kStart = parseRfc3339("2025-03-01T10:00:00Z").value();

// Signs in with the configured password and, when the login asks for a one-time code, trades the
// interim token and the configured code for the access token; it returns an empty string when no
// access token came back.
std::string accessToken(BackOffice& b, std::string_view email) {
  Reply r = b.login(bodyCall({{"email", email}, {"password", b.settings().password}, {"redirect_url", ""}}));
  EXPECT_EQ(r.status, 200) << r.message;
  if (r.data.value("otp_required", false)) {
    r = b.verifyOtp(bodyCall({{"code", b.settings().otpCode}, {"token", r.data["token"]}}));
    EXPECT_EQ(r.status, 200) << r.message;
  }
  return r.data.value("access", "");
}

// A call of `email` scoped to the first workspace.
Call scoped(BackOffice& b, const std::string& token) {
  // The scope is always the fixed entity and project of the seeded workspace; `known` is not
  // checked.
  Call c;
  c.account = b.authenticate(token);
  EXPECT_TRUE(c.account.has_value());
  bool known = false;
  c.workspace = b.scope(*c.account, "ORG-LFDEMO", "high-street", &known);
  EXPECT_TRUE(c.workspace.has_value());
  return c;
}

TEST(BackOfficeTest, TokensExpireAndAreKeptOnlyAsTheirHash) {
  TempFolder dir;
  ManualClock clock(kStart);
  auto b = BackOffice::open(smallSettings(dir.path()), clock);
  ASSERT_TRUE(b.ok()) << b.error().message();
  const std::string token = accessToken(**b, kCashierEmail);
  // 32 bytes in unpadded base64 take ceil(32 × 4 / 3) = 43 characters.
  ASSERT_EQ(token.size(), 43u);  // 32 random bytes
  EXPECT_TRUE((*b)->authenticate(token).has_value());
  EXPECT_FALSE((*b)->authenticate(token + "x").has_value());
  EXPECT_FALSE((*b)->authenticate("").has_value());

  // Neither the token nor the password is in the database file; its hash is.
  b->reset();  // closes the database, as a stop would
  auto reopened = BackOffice::open(smallSettings(dir.path()), clock);
  ASSERT_TRUE(reopened.ok());
  EXPECT_TRUE((*reopened)->authenticate(token).has_value());  // kept across a restart
  std::string bytes;
  // The write-ahead log is read as well, because recent writes may not have reached the main file
  // yet.
  for (const char* file : {"backoffice.db", "backoffice.db-wal"}) {
    std::ifstream in(dir.path() / file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    bytes += s.str();
  }
  EXPECT_THAT(bytes, Not(HasSubstr(token)));
  EXPECT_THAT(bytes, Not(HasSubstr((*reopened)->settings().password)));
  // Finding the hash shows the search really covered the stored session rows.
  EXPECT_THAT(bytes, HasSubstr(tokenHash(token)));

  // 721 minutes is one minute past twelve hours, and by then the token no longer authenticates.
  clock.advance(std::chrono::minutes(721));
  EXPECT_FALSE((*reopened)->authenticate(token).has_value());
}

TEST(BackOfficeTest, AnInterimTokenOnlyCompletesItsOwnStep) {
  TempFolder dir;
  ManualClock clock(kStart);
  auto b = BackOffice::open(smallSettings(dir.path()), clock);
  ASSERT_TRUE(b.ok());
  Reply login = (*b)->login(bodyCall({{"email", kManagerEmail}, {"password", "ledgerfoil-demo"}, {"redirect_url", ""}}));
  const std::string interim = login.data["token"];
  EXPECT_FALSE((*b)->authenticate(interim).has_value());
  // The interim token came from a one-time-code step, so presenting it to the TOTP step is
  // refused.
  EXPECT_EQ((*b)->verifyTotp(bodyCall({{"code", "135791"}, {"token", interim}})).status, 400);
  // Eleven minutes is already too late for the interim token, even with a correct code.
  clock.advance(std::chrono::minutes(11));
  Reply late = (*b)->verifyOtp(bodyCall({{"code", "246810"}, {"token", interim}}));
  EXPECT_EQ(late.status, 400);
  EXPECT_EQ(late.message, "this sign-in has expired; sign in again");
}

TEST(BackOfficeTest, CataloguePagesChainAndAChangeComesBackAsADelta) {
  TempFolder dir;
  ManualClock clock(kStart);
  auto b = BackOffice::open(smallSettings(dir.path()), clock);
  ASSERT_TRUE(b.ok());
  Call c = scoped(**b, accessToken(**b, kCashierEmail));
  const std::string registerId = seedWorld(kStart).Registers[0].Register.Id;
  c.path = {registerId};

  std::set<std::string> seen;
  std::string after;
  int pages = 0;
  // The break comes before the increment, so `pages` ends one below the number of requests: 100
  // products at 30 a page take four requests (30, 30, 30, 10), leaving it at 3.
  for (;; ++pages) {
    c.params = {{"limit", "30"}};
    if (!after.empty()) c.params["after"] = after;
    Reply r = (*b)->offlineCatalog(c);
    ASSERT_EQ(r.status, 200) << r.message;
    auto page = parseJson(*r.rawData);
    ASSERT_TRUE(page.ok());
    auto decoded = orm::offline::OfflineCatalogPage::fromJson(*page);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message();
    EXPECT_EQ(decoded->Categories.empty(), pages > 0);  // categories with the first page only
    EXPECT_TRUE(decoded->Full);
    for (const auto& p : decoded->Products) {
      EXPECT_EQ(p.RegisterId, registerId);
      // A variant seen twice would mean the `after` cursor chained pages that overlap.
      EXPECT_TRUE(seen.insert(*p.VariantId).second);
    }
    if (!decoded->HasMore) {
      EXPECT_FALSE(decoded->Next.has_value());
      break;
    }
    after = *decoded->Next;
  }
  EXPECT_EQ(seen.size(), 100u);
  EXPECT_EQ(pages, 3);

  // Selling a tracked product changes its stock: the next delta carries only that product.
  clock.advance(std::chrono::minutes(1));
  // The clock has moved a minute past kStart, so the sale lands after the kStart + 30 s cut-off
  // used below; the paging parameters are cleared so that they do not reach the cart calls.
  c.params = {};
  Reply cart = (*b)->openCart([&] {
    Call o = c;
    o.body = {{"register_id", registerId}};
    return o;
  }());
  ASSERT_EQ(cart.status, 200) << cart.message;
  Reply shift = (*b)->openShift([&] {
    Call o = c;
    o.body = {{"opening_float", 10}};
    return o;
  }());
  ASSERT_EQ(shift.status, 200) << shift.message;
  // Rebuilding the seed from the same start gives the first product as it was stored, with its
  // variant and its starting stock.
  const CatalogProduct sold = seedProduct(seedWorld(kStart), 0, kStart);
  Call add = c;
  add.path = {cart.data["id"]};
  add.body = {{"variant_id", *sold.VariantId}, {"quantity", 1}};
  ASSERT_EQ((*b)->addItem(add).status, 200);
  Reply quote = (*b)->checkout(add);
  ASSERT_EQ(quote.status, 200) << quote.message;
  Call pay = c;
  pay.path = {quote.data["quote"]["id"]};
  // The whole quote amount is paid with a single card tender.
  pay.body = {{"paid", true}, {"tenders", {{{"method", "CARD"}, {"amount", quote.data["quote"]["amount"]}}}}};
  ASSERT_EQ((*b)->confirmQuote(pay).status, 200);

  // The seeded rows fall before the cut-off and only the sale after it, so one page of up to 500
  // is expected to carry just the sold product.
  c.params = {{"limit", "500"}, {"since", formatRfc3339Nano(kStart + std::chrono::seconds(30))}};
  Reply delta = (*b)->offlineCatalog(c);
  auto decoded = orm::offline::OfflineCatalogPage::fromJson(parseJson(*delta.rawData).value());
  ASSERT_TRUE(decoded.ok());
  EXPECT_FALSE(decoded->Full);
  ASSERT_EQ(decoded->Products.size(), 1u);
  EXPECT_EQ(decoded->Products[0].VariantId, sold.VariantId);
  EXPECT_EQ(*decoded->Products[0].AvailableQuantity, *sold.AvailableQuantity - orm::quantity::Quantity::fromInt(1));
}

}  // namespace
}  // namespace ledgerfoil::demo
