/*
 * Hashes and checks six-digit PINs with Argon2id, stored as one
 * "$argon2id$v=…$m=…,t=…,p=…$salt$key" text with unpadded base64 salt and key. ParsePinHash splits
 * and validates that text, refusing parameters outside fixed limits. CheckPin runs Argon2idKey
 * with the parsed salt and parameters and compares the result with the stored key. HashPin draws a
 * fresh random salt and writes the same format, so its output parses back. On Linux, Argon2's work
 * area comes from a huge-page-aligned mapping through custom allocate and free callbacks.
 */
#include "orm/domain/offline/pin.h"

#include <argon2.h>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "base/random.h"

namespace ledgerfoil::orm::offline {
namespace {

// 131072 KiB is 128 MiB. These caps stop a stored hash text from asking for more memory, passes or
// lanes than this.
constexpr uint32_t kMaxMemoryKiB = 131072;
constexpr uint32_t kMaxPasses = 8;
constexpr uint32_t kMaxLanes = 4;

// Every separator starts a new part, so empty parts are kept: "$a$b" gives "", "a", "b". Text
// without the separator gives one part.
std::vector<std::string_view> splitOn(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t end = text.find(sep, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

Error malformed() { return Error(std::string(kPinHashMalformed), ErrorKind::kInvalidInput); }

// "<name>=<digits>" as a number; none for any other shape.
std::optional<uint32_t> namedNumber(std::string_view field, std::string_view name) {
  // At least one digit must follow "name=". At most 9 digits keeps the value below 10^9, inside
  // uint32 without overflow. Leading zeros are accepted: "m=065536" gives 65536.
  if (field.size() <= name.size() + 1 || !field.starts_with(name) || field[name.size()] != '=') return std::nullopt;
  std::string_view digits = field.substr(name.size() + 1);
  if (digits.size() > 9) return std::nullopt;
  uint32_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint32_t>(c - '0');
  }
  return n;
}

// Standard alphabet, no padding.
std::optional<std::vector<uint8_t>> unpaddedBase64(std::string_view text) {
  // A length of 1 modulo 4 is no whole number of bytes, and any '=' is refused. The rest is padded
  // to a multiple of 4, so 22 characters get two '='.
  if (text.empty() || text.size() % 4 == 1 || text.find('=') != std::string_view::npos) return std::nullopt;
  std::string padded(text);
  padded.append((4 - padded.size() % 4) % 4, '=');
  auto bytes = base64Decode(padded);
  if (!bytes.ok()) return std::nullopt;
  return std::move(bytes).value();
}

// Strips the padding base64Encode adds, giving the unpadded form the reader above expects.
std::string unpaddedBase64(std::span<const uint8_t> bytes) {
  std::string text = base64Encode(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

// With 4 lanes, for example, memory must be at least 32 KiB.
bool paramsInRange(const PinHashParams& p) {
  // Argon2 itself needs eight blocks of memory per lane.
  return p.MemoryKiB >= 1 && p.MemoryKiB <= kMaxMemoryKiB && p.Passes >= 1 && p.Passes <= kMaxPasses &&
         p.Lanes >= 1 && p.Lanes <= kMaxLanes && p.MemoryKiB >= 8 * p.Lanes;
}

bool sameBytes(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  if (a.size() != b.size()) return false;
  // volatile keeps the loop from being cut short, so it visits every byte wherever the first
  // difference is.
  volatile uint8_t diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff = diff | static_cast<uint8_t>(a[i] ^ b[i]);
  return diff == 0;
}

#if defined(__linux__)
// Argon2's memory in huge pages where the system offers them: its reads jump around the whole
// area, and with 4 KiB pages the page faults and TLB misses cost more than the hashing (a 64 MiB
// check runs in well under half the time).
constexpr size_t kHugePage = size_t{2} << 20;

int allocateBlocks(uint8_t** memory, size_t bytes) {
  // Maps one huge page more than needed so that a 2 MiB-aligned region of the requested size
  // always fits, then unmaps the unaligned head and the tail beyond it. A mapping starting 4 KiB
  // past a boundary loses a head of 2 MiB - 4 KiB and a tail of 4 KiB.
  void* p = ::mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return ARGON2_MEMORY_ALLOCATION_ERROR;
  const auto start = reinterpret_cast<uintptr_t>(p);
  const uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  const size_t head = aligned - start;
  if (head > 0) ::munmap(p, head);
  if (kHugePage - head > 0) ::munmap(reinterpret_cast<void*>(aligned + bytes), kHugePage - head);
  (void)::madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);  // a hint; 4 KiB pages work too
  *memory = reinterpret_cast<uint8_t*>(aligned);
  return ARGON2_OK;
}

// Unmaps exactly the aligned region allocateBlocks kept; the trimming there leaves nothing else of
// the mapping behind.
void freeBlocks(uint8_t* memory, size_t bytes) { ::munmap(memory, bytes); }
#endif

}  // namespace

Result<PinHash> ParsePinHash(std::string_view text) {
  std::vector<std::string_view> fields = splitOn(text, '$');
  // The leading '$' makes the first part empty, so exactly six parts are expected.
  if (fields.size() != 6 || !fields[0].empty() || fields[1] != "argon2id") return malformed();
  auto version = namedNumber(fields[2], "v");
  if (!version || *version != ARGON2_VERSION_13) return malformed();

  std::vector<std::string_view> params = splitOn(fields[3], ',');
  if (params.size() != 3) return malformed();
  auto m = namedNumber(params[0], "m"), t = namedNumber(params[1], "t"), p = namedNumber(params[2], "p");
  if (!m || !t || !p) return malformed();
  PinHash hash;
  hash.Params = {*m, *t, *p};
  // Range is checked at parse time, so a stored text cannot make CheckPin allocate past the caps.
  if (!paramsInRange(hash.Params)) return malformed();

  auto salt = unpaddedBase64(fields[4]);
  // Salts shorter than kMinSalt are refused; longer ones are kept whole.
  if (!salt || salt->size() < PinHash::kMinSalt) return malformed();
  hash.Salt = std::move(*salt);
  auto key = unpaddedBase64(fields[5]);
  // The key must be exactly 32 bytes, the size Argon2idKey produces.
  if (!key || key->size() != hash.Key.size()) return malformed();
  std::copy(key->begin(), key->end(), hash.Key.begin());
  return hash;
}

bool PinShapeValid(std::string_view pin) {
  return pin.size() == 6 && std::all_of(pin.begin(), pin.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Result<std::array<uint8_t, 32>> Argon2idKey(std::string_view secret, std::span<const uint8_t> salt,
                                            const PinHashParams& params) {
  if (!paramsInRange(params)) return malformed();
  std::array<uint8_t, 32> key{};
  // A copy is needed because ARGON2_FLAG_CLEAR_PASSWORD makes Argon2 wipe the password buffer, and
  // the caller's text is a read-only view. The salt is copied because the context takes a
  // non-const pointer.
  std::string pwd(secret);
  std::vector<uint8_t> saltCopy(salt.begin(), salt.end());
  argon2_context ctx{};
  ctx.out = key.data();
  ctx.outlen = static_cast<uint32_t>(key.size());
  ctx.pwd = reinterpret_cast<uint8_t*>(pwd.data());
  ctx.pwdlen = static_cast<uint32_t>(pwd.size());
  ctx.salt = saltCopy.data();
  ctx.saltlen = static_cast<uint32_t>(saltCopy.size());
  ctx.t_cost = params.Passes;
  ctx.m_cost = params.MemoryKiB;
  ctx.lanes = params.Lanes;
  // One thread per lane: the cashier waits on this at sign-in, unlock and every approval.
  ctx.threads = params.Lanes;
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_FLAG_CLEAR_PASSWORD;
#if defined(__linux__)
  ctx.allocate_cbk = allocateBlocks;
  ctx.free_cbk = freeBlocks;
#endif
  const int rc = argon2_ctx(&ctx, Argon2_id);
  // Argon2 failures such as a failed allocation come back as an error, not as a mismatched PIN.
  if (rc != ARGON2_OK) return Error(fmt::format("derive pin key: {}", argon2_error_message(rc)));
  return key;
}

Result<bool> CheckPin(std::string_view pinHash, std::string_view pin) {
  LF_ASSIGN_OR_RETURN(PinHash hash, ParsePinHash(pinHash));
  // A malformed stored hash is an error, but a PIN of the wrong shape is simply a mismatch, with
  // no hashing done.
  if (!PinShapeValid(pin)) return false;
  LF_ASSIGN_OR_RETURN(auto key, Argon2idKey(pin, hash.Salt, hash.Params));
  return sameBytes(key, hash.Key);
}

Result<std::string> HashPin(std::string_view pin, const PinHashParams& params) {
  if (!PinShapeValid(pin)) return Error("a PIN is exactly six digits", ErrorKind::kInvalidInput);
  // The salt is exactly kMinSalt random bytes, the fewest ParsePinHash accepts.
  std::vector<uint8_t> salt(PinHash::kMinSalt);
  secureRandomBytes(salt);
  LF_ASSIGN_OR_RETURN(auto key, Argon2idKey(pin, salt, params));
  // Same fields, order and version that ParsePinHash requires, so a hash written here checks with
  // CheckPin.
  return fmt::format("$argon2id$v={}$m={},t={},p={}${}${}", static_cast<int>(ARGON2_VERSION_13), params.MemoryKiB,
                     params.Passes, params.Lanes, unpaddedBase64(salt), unpaddedBase64(key));
}

}  // namespace ledgerfoil::orm::offline
