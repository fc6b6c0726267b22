/*
 * Fills buffers from OpenSSL's RAND_bytes and aborts the process if that fails. It also encodes
 * and decodes base64, in the standard alphabet with padding and in the URL-safe alphabet without.
 * Both encoders share one routine that takes the alphabet and a padding flag. Each decoder strips
 * trailing padding, then calls a shared routine that turns every character into six bits and emits
 * a byte whenever eight have gathered.
 */
#include "base/random.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace ledgerfoil {
namespace {

constexpr char kStdAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Each 3 input bytes become a 24-bit value, read as four 6-bit indexes. A tail of 1 byte gives 2
// characters and a tail of 2 bytes gives 3, followed by "==" or "=" when padding is on. The
// reserve is the padded size: 5 bytes reserve (5 + 2) / 3 * 4 = 8.
std::string encode(std::span<const uint8_t> data, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    out.push_back(alphabet[v >> 18]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    out.push_back(alphabet[v & 63]);
  }
  size_t rest = data.size() - i;
  if (rest > 0) {
    uint32_t v = uint32_t{data[i]} << 16;
    if (rest == 2) v |= uint32_t{data[i + 1]} << 8;
    out.push_back(alphabet[v >> 18]);
    out.push_back(alphabet[(v >> 12) & 63]);
    if (rest == 2) out.push_back(alphabet[(v >> 6) & 63]);
    if (pad) out.append(rest == 1 ? "==" : "=");
  }
  return out;
}

Error invalidBase64() { return Error("invalid base64 text", ErrorKind::kInvalidInput); }

// `text` without padding; its length must not be 1 mod 4.
Result<std::vector<uint8_t>> decode(std::string_view text, const char* alphabet) {
  // The table is built on each call. Every byte not in the alphabet maps to -1, so '=' or any
  // stray character left in the text is rejected.
  std::array<int8_t, 256> index;
  index.fill(-1);
  for (int k = 0; k < 64; ++k) index[static_cast<uint8_t>(alphabet[k])] = static_cast<int8_t>(k);
  // One leftover character carries only 6 bits, less than a byte, so that length cannot come from
  // encoding.
  if (text.size() % 4 == 1) return invalidBase64();
  std::vector<uint8_t> out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int8_t v = index[static_cast<uint8_t>(c)];
    if (v < 0) return invalidBase64();
    // Fewer than 8 bits stay in acc after each step, because only the bits below an emitted byte
    // are kept. Two characters give 12 bits: one byte with 4 bits left. Three characters give 18
    // bits: two bytes with 2 bits left. Bits still left at the end are dropped.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  return out;
}

std::span<const uint8_t> bytesOf(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace

void secureRandomBytes(std::span<uint8_t> out) {
  while (!out.empty()) {
    // RAND_bytes takes an int length, so larger requests are filled in chunks of at most INT_MAX
    // bytes.
    size_t n = std::min<size_t>(out.size(), INT_MAX);
    // A failure aborts the process, so a caller never receives a buffer the source did not fill.
    if (RAND_bytes(out.data(), static_cast<int>(n)) != 1) {
      std::fputs("fatal: the secure random source failed\n", stderr);
      std::abort();
    }
    out = out.subspan(n);
  }
}

std::string randomUrlSafeBase64(size_t nbytes) {
  std::vector<uint8_t> bytes(nbytes);
  secureRandomBytes(bytes);
  return base64UrlEncode(bytes);
}

std::string base64Encode(std::span<const uint8_t> data) { return encode(data, kStdAlphabet, true); }
std::string base64Encode(std::string_view data) { return base64Encode(bytesOf(data)); }

Result<std::vector<uint8_t>> base64Decode(std::string_view text) {
  // Padded standard text must come in whole groups of four. At most two '=' are stripped, and any
  // '=' still left fails in decode.
  if (text.size() % 4 != 0) return invalidBase64();
  if (text.ends_with("==")) {
    text.remove_suffix(2);
  } else if (text.ends_with('=')) {
    text.remove_suffix(1);
  }
  return decode(text, kStdAlphabet);
}

std::string base64UrlEncode(std::span<const uint8_t> data) { return encode(data, kUrlAlphabet, false); }
std::string base64UrlEncode(std::string_view data) { return base64UrlEncode(bytesOf(data)); }

Result<std::vector<uint8_t>> base64UrlDecode(std::string_view text) {
  // URL-safe text may come with or without padding; only padded text is held to a multiple of
  // four.
  if (text.ends_with('=')) {
    if (text.size() % 4 != 0) return invalidBase64();
    text.remove_suffix(text.ends_with("==") ? 2 : 1);
  }
  return decode(text, kUrlAlphabet);
}

}  // namespace ledgerfoil
