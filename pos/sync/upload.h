// Delivering what the till did offline: the configuration the back office issued for this till
// (offline cashiers, catalogue data) pulled and applied, and the waiting outbox records sealed into
// one file, uploaded, and each record filed by the back office's verdict. Runs on the housekeeping
// pass, under its lock, and from a flush before a till is removed, reset or moved.
//
// Nothing here reaches the cashier: every failure is one log line and the next pass tries again.
//
// Thread safety: the pass and the pull are meant to run one at a time (the housekeeping lock); the
// store serialises their writes with everything else.
#pragma once

#include <string_view>

#include "base/result.h"
#include "orm/domain/offline/ingest.h"
#include "pos/context/till_context.h"
#include "pos/session/authority.h"
#include "pos/sync/exchange.h"

namespace ledgerfoil::sync {

inline constexpr std::string_view kLastUploadKey = "last_upload";
inline constexpr std::string_view kLastConfigPullKey = "last_config_pull";
inline constexpr int kPassesPerRun = 3;

class Uploader {
 public:
  Uploader(context::TillContext& till, session::Authority& authority, Exchange& exchange)
      : till_(till), authority_(authority), exchange_(exchange) {}

  // The configuration pull, then up to three upload passes while each asks for another.
  void run();

  // One upload of everything waiting. True when another pass straight away is worthwhile: a sale
  // went through and a shift close was held back behind it or refused for now. Errors only when
  // there is no local storage or authority key; everything else is logged.
  Result<bool> uploadPass();
  // Pays the back office's quote for a sale that came back "quoted"; a 409 (already paid) is success.
  Status confirmOfflineSale(const orm::offline::SaleOutcome& outcome);
  // Fetches this till's configuration file and applies it as an imported file.
  void pullConfig();

 private:
  context::TillContext& till_;
  session::Authority& authority_;
  Exchange& exchange_;
};

// The check before a till is removed, reset or moved: no shift of a register the back office lists
// is open on this till ("close the open shift on %s before %s this till"), then the outbox flushed by
// `flush`, whose sentences come back as they are.
Status settle(context::TillContext& till, std::string_view label, const std::function<Status()>& flush);

}  // namespace ledgerfoil::sync
