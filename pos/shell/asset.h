// A file the shells serve to their windows: the built front-end, embedded in the executable.
//
// Thread safety: a plain value; the bytes of embedded assets live for the whole process.
#pragma once

#include <string_view>

namespace ledgerfoil::shell {

struct Asset {
  std::string_view path;          // absolute URL path, "/index.html", "/assets/index-1a2b.js"
  std::string_view contentType;   // "text/javascript; charset=utf-8"
  std::string_view bytes;
};

}  // namespace ledgerfoil::shell
