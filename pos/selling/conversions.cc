/*
 * Turns the front end's doubles into exact values for the cart operations. orderQuantity falls
 * back to one for anything that is not a positive amount. exactQuantity and exactPrice report a
 * non-number as invalid input. priceText pads a rounded price to two decimals.
 */
#include "pos/selling/conversions.h"

#include "orm/domain/measure/measure.h"

namespace ledgerfoil::selling {

using orm::quantity::Quantity;

Quantity orderQuantity(double quantity) {
  auto q = orm::measure::FromFloat(quantity);
  if (!q.ok() || q->sign() <= 0) return Quantity::fromInt(1);
  return *std::move(q);
}

Result<Quantity> exactQuantity(double quantity) {
  auto q = orm::measure::FromFloat(quantity);
  if (!q.ok()) return Error("the quantity must be a number", ErrorKind::kInvalidInput);
  return q;
}

Result<Decimal> exactPrice(double price) {
  auto d = Decimal::fromDouble(price);
  if (!d.ok()) return Error("the price must be a number", ErrorKind::kInvalidInput);
  return d->round(2);
}

std::string priceText(const Decimal& price) {
  std::string text = price.round(2).toString();
  const size_t dot = text.find('.');
  if (dot == std::string::npos) return text + ".00";
  // Pads the text to two decimals: "12.5" has one digit after the dot, so one zero is appended,
  // giving "12.50".
  text.append(2 - (text.size() - dot - 1), '0');
  return text;
}

}  // namespace ledgerfoil::selling
