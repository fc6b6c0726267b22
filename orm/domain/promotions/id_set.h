// A sorted, de-duplicated copy of an id list for membership tests. A promotion may name hundreds of
// products and every cart line is checked against the list, so a linear search per line makes
// matching grow with lines × listed ids.
//
// Thread safety: an immutable value type once built.
#pragma once

#include <algorithm>
#include <vector>

#include "base/uuid.h"

namespace ledgerfoil::orm::promotions {

class IdSet {
 public:
  explicit IdSet(const std::vector<Uuid>& ids) : ids_(ids) {
    std::sort(ids_.begin(), ids_.end());
    ids_.erase(std::unique(ids_.begin(), ids_.end()), ids_.end());
  }

  bool empty() const { return ids_.empty(); }
  bool contains(const Uuid& id) const { return std::binary_search(ids_.begin(), ids_.end(), id); }
  bool containsAny(const std::vector<Uuid>& ids) const {
    return std::any_of(ids.begin(), ids.end(), [&](const Uuid& id) { return contains(id); });
  }

 private:
  std::vector<Uuid> ids_;
};

}  // namespace ledgerfoil::orm::promotions
