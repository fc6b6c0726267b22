// Carts and promotions built in code for the pricing tests and benchmarks: small builders for
// hand-written cases, seeded random carts for property tests, and the benchmark shapes.
//
// Header only, so the library itself never carries test fixtures.
//
// Thread safety: pure functions; a generator is used by one thread.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/decimal.h"
#include "base/time.h"
#include "base/uuid.h"
#include "orm/domain/pricing/pricing.h"
#include "orm/enums/enums.h"

namespace ledgerfoil {
// Test failures show decimals as text. Every test file of the folder sees this one definition, so
// the printer gtest instantiates is the same in each.
inline void PrintTo(const Decimal& d, std::ostream* os) { *os << d.toString(); }
}  // namespace ledgerfoil

namespace ledgerfoil::orm::pricing::samples {

using namespace std::chrono_literals;

inline const TimePoint kNow = std::chrono::sys_days{std::chrono::year{2026} / 6 / 15} + 12h;

inline Decimal D(std::string_view s) { return Decimal::parse(s).value(); }

// Distinct ids per kind, readable in failures: kind in the first byte, number in the last two.
inline Uuid idOf(uint8_t kind, uint32_t n) {
  std::array<uint8_t, 16> b{};
  b[0] = kind;
  b[14] = static_cast<uint8_t>(n >> 8);
  b[15] = static_cast<uint8_t>(n);
  return Uuid(b);
}
inline Uuid productId(uint32_t n) { return idOf(1, n); }
inline Uuid promotionId(uint32_t n) { return idOf(2, n); }
inline Uuid collectionId(uint32_t n) { return idOf(3, n); }

// Line `n` (its ids derive from n) selling `quantity` at `unitPrice`, tax-free unless `taxRate`.
inline models::CartLine line(uint32_t n, std::string_view unitPrice, std::string_view quantity = "1",
                             std::string_view taxRate = "0", bool inclusive = false) {
  models::CartLine l;
  l.Id = idOf(4, n);
  l.VariantId = idOf(5, n);
  l.ProductId = productId(n);
  l.Title = "Item " + std::to_string(n);
  l.Sku = "SKU-" + std::to_string(n);
  l.Position = n;
  l.UnitPrice = D(unitPrice);
  l.ListPrice = l.UnitPrice;
  l.TaxRate = D(taxRate);
  l.IsTaxInclusive = inclusive;
  l.Quantity = quantity::Quantity(D(quantity));
  l.Kind = std::string(enums::kItemTypeGoods);
  l.Unit = "EACH";
  return l;
}

// An active promotion `n` that combines with nothing until told otherwise.
inline models::PromotionProfile promotion(uint32_t n, std::string_view type, std::string_view value) {
  models::PromotionProfile p;
  p.Id = promotionId(n);
  p.Title = "Promotion " + std::to_string(n);
  p.Method = std::string(enums::kMethodAutomatic);
  p.Type = std::string(type);
  p.Status = std::string(enums::kStatusActive);
  p.AppliesTo = std::string(enums::kScopeOrder);
  p.Value = D(value);
  p.StartsAt = kNow - 24h;
  return p;
}

inline models::PromotionProfile withCode(models::PromotionProfile p, std::string code) {
  p.Method = std::string(enums::kMethodCode);
  p.Code = std::move(code);
  return p;
}

inline models::PromotionProfile onProducts(models::PromotionProfile p, std::vector<Uuid> products) {
  p.AppliesTo = std::string(enums::kScopeSpecificProducts);
  p.EligibleProductIds = std::move(products);
  return p;
}

inline models::PromotionProfile combiningWithAll(models::PromotionProfile p) {
  p.CombinesWith = {true, true, true};
  return p;
}

inline models::CartManualDiscount manual(std::string_view type, std::string_view value, std::string reason) {
  models::CartManualDiscount d;
  d.Type = std::string(type);
  d.Value = D(value);
  d.Reason = std::move(reason);
  return d;
}

inline models::CartAdjustment adjustment(std::string name, std::string_view type, std::string_view operation,
                                         std::string_view value) {
  models::CartAdjustment a;
  a.Name = std::move(name);
  a.AccountId = idOf(6, 1);
  a.Type = std::string(type);
  a.Operation = std::string(operation);
  a.Value = D(value);
  return a;
}

inline Input cart(std::vector<models::CartLine> lines) {
  Input in;
  in.ProjectId = "proj";
  in.CurrencyCode = "EUR";
  in.ExchangeRate = D("1");
  in.Lines = std::move(lines);
  in.Now = kNow;
  return in;
}

// A random cart of 1 to `maxLines` lines with up to `maxPromotions` promotions of every kind the
// engine prices, manual discounts, sometimes a small loyalty redemption and service adjustments.
// Every amount has at most 4 places, like stored data.
inline Input randomCart(std::mt19937& rng, int maxLines = 8, int maxPromotions = 5) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto chance = [&](int percent) { return pick(1, 100) <= percent; };
  auto money = [&](int64_t maxUnits) {
    return Decimal::fromUnscaled(std::uniform_int_distribution<int64_t>(1, maxUnits * 10000)(rng), 4);
  };
  static constexpr std::array<std::string_view, 5> kTaxRates = {"0", "5", "15", "20.5", "7.75"};
  static constexpr std::array<std::string_view, 5> kRates = {"1", "1", "0.3", "1.37", "0.8513"};

  Input in = cart({});
  in.ExchangeRate = D(kRates[pick(0, kRates.size() - 1)]);
  const int lines = pick(1, maxLines);
  for (int i = 0; i < lines; ++i) {
    models::CartLine l = line(i + 1, "0", "1", kTaxRates[pick(0, kTaxRates.size() - 1)], chance(50));
    l.UnitPrice = money(chance(80) ? 60 : 500);
    if (chance(25)) {
      l.Unit = "KG";
      l.Quantity = quantity::Quantity(Decimal::fromUnscaled(pick(1, 50000), 4));
    } else {
      l.Quantity = quantity::Quantity::fromInt(pick(1, 6));
    }
    if (chance(20)) {
      l.PackId = idOf(7, i + 1);
      l.PackName = "Pack of 6";
      l.UnitFactor = D("6");
    }
    if (chance(30)) l.CollectionIds = {collectionId(pick(1, 3))};
    if (chance(15)) {
      l.ManualDiscount = chance(50) ? manual(enums::kRatePercentage, std::to_string(pick(1, 120)), "line " + std::to_string(i))
                                    : manual(enums::kRateFlat, money(30).toString(), "line " + std::to_string(i));
    }
    in.Lines.push_back(std::move(l));
  }

  const int promotions = pick(0, maxPromotions);
  for (int i = 0; i < promotions; ++i) {
    models::PromotionProfile p;
    switch (pick(0, 3)) {
      case 0:
        p = promotion(i + 1, enums::kPromotionPercentage, std::to_string(pick(1, 100)));
        break;
      case 1:
        p = promotion(i + 1, enums::kPromotionFixedAmount, money(40).toString());
        p.AppliesOnEachItem = chance(30);
        break;
      case 2: {
        p = promotion(i + 1, enums::kPromotionBuyXGetY, "0");
        models::BuyXGetYConfig cfg;
        cfg.BuyQuantity = pick(1, 2);
        cfg.GetQuantity = 1;
        cfg.BuyProductIds = {productId(pick(1, lines))};
        cfg.GetProductIds = {productId(pick(1, lines))};
        cfg.GetDiscountType = std::string(chance(50) ? enums::kRatePercentage : enums::kRateFlat);
        cfg.GetDiscountValue = chance(50) ? D(std::to_string(pick(10, 100))) : money(20);
        p.BuyXGetY = std::move(cfg);
        break;
      }
      default:
        p = promotion(i + 1, enums::kPromotionFreeShipping, "0");
        break;
    }
    if (p.Type != enums::kPromotionBuyXGetY && p.Type != enums::kPromotionFreeShipping) {
      const int scope = pick(0, 2);
      if (scope == 1) p = onProducts(std::move(p), {productId(pick(1, lines)), productId(pick(1, lines))});
      if (scope == 2) {
        p.AppliesTo = std::string(enums::kScopeSpecificCollections);
        p.EligibleCollectionIds = {collectionId(pick(1, 3))};
      }
    }
    if (chance(30)) {
      p.Requirement.Type = std::string(enums::kRequirementMinPurchaseAmount);
      p.Requirement.Value = money(100);
    }
    p.CombinesWith = {chance(60), chance(60), chance(60)};
    if (chance(40)) p = withCode(std::move(p), "CODE" + std::to_string(i + 1));
    in.Promotions.push_back(std::move(p));
  }

  if (chance(20)) {
    in.ManualDiscount = chance(50) ? manual(enums::kRatePercentage, std::to_string(pick(1, 50)), "cart")
                                   : manual(enums::kRateFlat, money(50).toString(), "cart");
  }
  if (chance(15)) {
    in.LoyaltyPoints = D(std::to_string(pick(1, 500)));
    in.LoyaltyAmount = Decimal::fromUnscaled(pick(1, 500), 2);
  }
  const int adjustments = pick(0, 3);
  for (int i = 0; i < adjustments; ++i) {
    const bool percent = chance(50);
    models::CartAdjustment a = adjustment("Adjustment " + std::to_string(i + 1),
                                          percent ? enums::kRatePercentage : enums::kRateFlat,
                                          chance(60) ? enums::kOperationAddition : enums::kOperationSubtraction,
                                          percent ? std::to_string(pick(1, 20)) : money(30).toString());
    a.Removed = chance(15);
    in.Adjustments.push_back(std::move(a));
  }
  return in;
}

// A random cart for the promotion search: up to ten promotions (now and then a few more, for the
// greedy walk) that are all order promotions, all product promotions, a mix, or of any kind;
// combining with everything, with nothing or at random. Percentages and fixed amounts large enough
// to exhaust lines alone or stacked, per-item amounts, tiers and minimums some carts miss,
// buy-X-get-Y offers with use limits, codes and promotions that are not active. Lines of every
// size up to 40 (mostly a dozen or fewer), some free and a few at a negative price; exchange rates
// that leave long fractions.
inline Input randomSearchCart(std::mt19937& rng) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto chance = [&](int percent) { return pick(1, 100) <= percent; };
  auto money = [&](int64_t maxUnits, int32_t scale = 4) {
    return Decimal::fromUnscaled(std::uniform_int_distribution<int64_t>(1, maxUnits * 10000)(rng), 4).round(scale);
  };
  static constexpr std::array<std::string_view, 5> kTaxRates = {"0", "5", "15", "20", "7.75"};
  static constexpr std::array<std::string_view, 5> kRates = {"1", "1", "0.3", "1.37", "0.8513"};

  Input in = cart({});
  in.ExchangeRate = D(kRates[pick(0, kRates.size() - 1)]);
  const int lines = chance(8) ? pick(13, 40) : pick(1, 12);
  const int products = std::max(2, lines / 2);  // lines share products, so scoped promotions match several
  for (int i = 0; i < lines; ++i) {
    models::CartLine l = line(i + 1, "0", "1", kTaxRates[pick(0, kTaxRates.size() - 1)], chance(30));
    l.ProductId = productId(pick(1, products));
    l.UnitPrice = chance(5) ? Decimal() : money(chance(80) ? 40 : 400, chance(70) ? 2 : 4);
    if (chance(3)) l.UnitPrice = -money(5, 2);
    if (chance(20)) {
      l.Unit = "KG";
      l.Quantity = quantity::Quantity(Decimal::fromUnscaled(pick(1, 5000), 3));
    } else {
      l.Quantity = quantity::Quantity::fromInt(pick(1, 5));
    }
    if (chance(40)) l.CollectionIds = {collectionId(pick(1, 3))};
    if (chance(8)) l.ManualDiscount = manual(enums::kRatePercentage, std::to_string(pick(1, 60)), "line");
    in.Lines.push_back(std::move(l));
  }

  enum Shape { kOrderOnly, kProductOnly, kMixed, kAny };
  const Shape shape = static_cast<Shape>(pick(0, 3));
  const int combining = pick(0, 3);  // 0, 1: with everything; 2: with nothing; 3: at random
  const int count = chance(7) ? pick(11, 13) : pick(0, 10);
  for (int i = 0; i < count; ++i) {
    const uint32_t n = static_cast<uint32_t>(i + 1);
    const bool onOrder = shape == kOrderOnly || (shape != kProductOnly && chance(50));
    models::PromotionProfile p;
    const int kind = pick(0, shape == kAny ? 4 : 2);
    if (kind == 0) {
      p = promotion(n, enums::kPromotionPercentage, std::to_string(chance(15) ? pick(60, 120) : pick(1, 30)));
    } else if (kind == 1) {
      p = promotion(n, enums::kPromotionFixedAmount, money(chance(20) ? 2000 : 30, 2).toString());
      p.AppliesOnEachItem = chance(40);
    } else if (kind == 2) {
      p = promotion(n, enums::kPromotionPercentage, std::to_string(pick(1, 10)));
      p.Requirement.Type =
          std::string(chance(50) ? enums::kRequirementMinQuantity : enums::kRequirementMinPurchaseAmount);
      for (int t = pick(1, 3); t > 0; --t) {
        p.Tiers.push_back({Decimal::fromInt(pick(0, 12) * (t + 1)), Decimal::fromInt(pick(1, 40))});
      }
    } else if (kind == 3) {
      p = promotion(n, enums::kPromotionBuyXGetY, "0");
      models::BuyXGetYConfig cfg;
      cfg.BuyQuantity = pick(1, 2);
      cfg.GetQuantity = pick(1, 2);
      if (chance(40)) cfg.MaxUsesPerOrder = pick(1, 2);
      cfg.BuyProductIds = {productId(pick(1, products))};
      cfg.GetProductIds = {productId(pick(1, products))};
      if (chance(30)) cfg.GetCollectionIds = {collectionId(pick(1, 3))};
      cfg.GetDiscountType = std::string(chance(50) ? enums::kRatePercentage : enums::kRateFlat);
      cfg.GetDiscountValue = Decimal::fromInt(pick(1, 100));
      p.BuyXGetY = std::move(cfg);
    } else {
      p = promotion(n, enums::kPromotionFreeShipping, "0");
    }
    if (!onOrder && kind < 3) {
      if (chance(60)) {
        p = onProducts(std::move(p), {productId(pick(1, products)), productId(pick(1, products))});
      } else {
        p.AppliesTo = std::string(enums::kScopeSpecificCollections);
        p.EligibleCollectionIds = {collectionId(pick(1, 3))};
      }
    }
    if (kind != 2 && chance(15)) {
      p.Requirement.Type = std::string(enums::kRequirementMinPurchaseAmount);
      p.Requirement.Value = money(200, 2);
    }
    if (combining <= 1) {
      p = combiningWithAll(std::move(p));
    } else if (combining == 3) {
      p.CombinesWith = {chance(70), chance(70), chance(70)};
    }
    if (chance(5)) p.Status = std::string(enums::kStatusDisabled);
    if (chance(20)) p = withCode(std::move(p), "CODE" + std::to_string(n));
    in.Promotions.push_back(std::move(p));
  }

  if (chance(10)) in.ManualDiscount = manual(enums::kRatePercentage, std::to_string(pick(1, 50)), "cart");
  if (chance(10)) {
    in.LoyaltyPoints = D(std::to_string(pick(1, 500)));
    in.LoyaltyAmount = Decimal::fromUnscaled(pick(1, 500), 2);
  }
  return in;
}

// `lines` lines of 1 to 3 units, half of them taxed at 15 %, a quarter tax-inclusive.
inline Input benchLines(int lines) {
  Input in = cart({});
  for (int i = 0; i < lines; ++i) {
    models::CartLine l = line(i + 1, Decimal::fromUnscaled(1000 + (i * 7919) % 90000, 2).toString(),
                              std::to_string(1 + i % 3), i % 2 ? "15" : "0", i % 4 == 0);
    l.CollectionIds = {collectionId(1 + i % 3)};
    in.Lines.push_back(std::move(l));
  }
  return in;
}

// benchLines and `promotions` promotions that all qualify. With `allCombine` every promotion
// combines with every other, half of them product promotions on a share of the lines and half
// order percentages, so that resolution has the most subsets to stage.
inline Input benchCart(int lines, int promotions, bool allCombine) {
  Input in = benchLines(lines);
  for (int i = 0; i < promotions; ++i) {
    models::PromotionProfile p;
    if (i % 2 == 0) {
      std::vector<Uuid> products;
      for (int k = i; k < lines; k += 3) products.push_back(productId(k + 1));
      p = onProducts(promotion(i + 1, enums::kPromotionPercentage, std::to_string(5 + i % 7)), std::move(products));
    } else {
      p = promotion(i + 1, enums::kPromotionPercentage, std::to_string(1 + i % 5));
    }
    if (allCombine) p = combiningWithAll(std::move(p));
    in.Promotions.push_back(std::move(p));
  }
  return in;
}

// benchLines and `promotions` automatic percentages on the whole order that all combine, each
// `percent` % (0: 1 to 5 % in turn): every subset is staged and takes something from every line.
// Percentages that together pass 100 % run every line out in the larger subsets.
inline Input orderBenchCart(int lines, int promotions, int percent = 0) {
  Input in = benchLines(lines);
  for (int i = 0; i < promotions; ++i) {
    const int value = percent > 0 ? percent : 1 + i % 5;
    in.Promotions.push_back(combiningWithAll(promotion(i + 1, enums::kPromotionPercentage, std::to_string(value))));
  }
  return in;
}

}  // namespace ledgerfoil::orm::pricing::samples
