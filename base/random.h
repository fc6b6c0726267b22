// Secure random bytes and base64 (RFC 4648) in its standard and URL-safe alphabets.
//
// Thread safety: free functions, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace ledgerfoil {

// Fills `out` from the system's secure random source. Aborts the process when the source fails:
// without entropy no key or id the till makes could be trusted.
void secureRandomBytes(std::span<uint8_t> out);

// `nbytes` secure random bytes as unpadded base64url text.
std::string randomUrlSafeBase64(size_t nbytes);

// Standard alphabet with "=" padding.
std::string base64Encode(std::span<const uint8_t> data);
std::string base64Encode(std::string_view data);
// Requires the padding; rejects characters outside the alphabet (white space included) with
// kInvalidInput "invalid base64 text".
Result<std::vector<uint8_t>> base64Decode(std::string_view text);

// URL-safe alphabet ("-" and "_"), no padding.
std::string base64UrlEncode(std::span<const uint8_t> data);
std::string base64UrlEncode(std::string_view data);
// Accepts the text with or without padding; errors as base64Decode.
Result<std::vector<uint8_t>> base64UrlDecode(std::string_view text);

}  // namespace ledgerfoil
