// Sale records as the benchmarks queue them: about 6 KB of sale-shaped JSON (five lines), ids fresh
// for every record so that nothing compresses: the worst case for sealing and sending.
#pragma once

#include <string>

#include <fmt/format.h>

#include "base/uuid.h"

namespace ledgerfoil::bench {

inline std::string salePayload() {
  std::string lines;
  for (int i = 0; i < 5; ++i) {
    lines += fmt::format(
        R"({}{{"variant_id":"{}","product_id":"{}","inventory_id":"{}","tax_id":"{}","sku":"SKU-{:06}",)"
        R"("title":"Product {} of the shop","variant_title":"Default","quantity":{},"unit_price":"4.99",)"
        R"("rate":"4.99","tax_rate":"20","subtotal":"9.98","discount":"0.5","tax":"1.8960","total":"11.3760",)"
        R"("promotion_id":"{}","allocations":[{{"id":"{}","amount":"0.5"}}]}})",
        i == 0 ? "" : ",", Uuid::random().toString(), Uuid::random().toString(), Uuid::random().toString(),
        Uuid::random().toString(), i, i, i + 1, Uuid::random().toString(), Uuid::random().toString());
  }
  return fmt::format(
      R"({{"id":"{}","register_id":"{}","cashier_id":"{}","shift_id":"{}","customer_id":"{}",)"
      R"("receipt_number":"OFF-AB12-CD34-00001","currency_code":"EUR","exchange_rate":"1","subtotal":"99.80",)"
      R"("tax":"18.96","total":"113.76","lines":[{}],"tenders":[{{"method":"CASH","amount":"100"}},)"
      R"({{"method":"CARD","amount":"13.76","reference":"{}"}}],"occurred_at":"2024-05-01T09:30:00Z"}})",
      Uuid::random().toString(), Uuid::random().toString(), Uuid::random().toString(), Uuid::random().toString(),
      Uuid::random().toString(), lines, Uuid::random().toString());
}

}  // namespace ledgerfoil::bench
