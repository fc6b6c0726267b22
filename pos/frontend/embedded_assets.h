// The built front-end, compiled into the executable so that the till needs no files beside it.
//
// Thread safety: the list is built once and never changes.
#pragma once

#include <vector>

#include "pos/shell/asset.h"

namespace ledgerfoil::frontend {

// Every file of the front-end build, "/index.html" among them.
const std::vector<shell::Asset>& embeddedAssets();

}  // namespace ledgerfoil::frontend
