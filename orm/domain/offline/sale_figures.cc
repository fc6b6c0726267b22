#include "orm/domain/offline/sale_figures.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <span>

#include "base/json.h"
#include "base/strings.h"
#include "base/time.h"
#include "base/uuid.h"
#include "orm/domain/offline/records.h"
#include "orm/domain/quantity/quantity.h"

namespace ledgerfoil::orm::offline {
namespace {

// How the decoder reads a member (see orm/models/json_fields.h): null or absent always leaves it
// empty; any other type than the one named here is an error.
enum class Kind : uint8_t {
  kText,       // a string
  kUuid,       // a string that is a UUID
  kDecimal,    // a string holding a decimal (a number also decodes, but is left to the decoder)
  kTime,       // a string holding an RFC 3339 time
  kBool,       // true or false
  kQuantity,   // a number, or a string holding a decimal
  kRawObject,  // an object, kept whole
  kDecimals,   // a list of decimals
  kRecord,     // an object of `shape`
  kRecords,    // a list of objects of `shape`
};

// What is kept of a member.
enum class Keep : uint8_t { kNothing, kTotal, kTenders, kMethod, kAmount };

struct Member;
using Shape = std::span<const Member>;

struct Member {
  std::string_view key;
  Kind kind;
  Shape shape = {};
  Keep keep = Keep::kNothing;
};

// The sale record's members, as its decoders and those of the models it holds read them. A key
// missing here sends the text to the decoder, so a member added there only costs speed until it is
// added here too.
constexpr Member kOverride[] = {
    {"list_price", Kind::kDecimal}, {"reason", Kind::kText}, {"approved_by", Kind::kUuid}};

constexpr Member kAllocation[] = {{"source", Kind::kText}, {"level", Kind::kText}, {"promotion_id", Kind::kUuid},
                                  {"name", Kind::kText},   {"reason", Kind::kText}, {"amount", Kind::kDecimal}};

constexpr Member kLineManualDiscount[] = {{"type", Kind::kText},
                                          {"value", Kind::kDecimal},
                                          {"reason", Kind::kText},
                                          {"applied_by", Kind::kUuid},
                                          {"approved_by", Kind::kUuid}};

constexpr Member kManualDetail[] = {{"reason", Kind::kText},      {"level", Kind::kText},
                                    {"type", Kind::kText},        {"value", Kind::kDecimal},
                                    {"applied_by", Kind::kUuid},  {"approved_by", Kind::kUuid},
                                    {"line_amounts", Kind::kDecimals}};

constexpr Member kLine[] = {{"variant_id", Kind::kUuid},
                            {"product_id", Kind::kUuid},
                            {"inventory_id", Kind::kUuid},
                            {"tax_id", Kind::kUuid},
                            {"sku", Kind::kText},
                            {"title", Kind::kText},
                            {"tax_name", Kind::kText},
                            {"variant_title", Kind::kText},
                            {"tax_inclusive", Kind::kBool},
                            {"open_price", Kind::kBool},
                            {"unit", Kind::kText},
                            {"kind", Kind::kText},
                            {"quantity", Kind::kQuantity},
                            {"pack_id", Kind::kUuid},
                            {"pack_name", Kind::kText},
                            {"unit_factor", Kind::kDecimal},
                            {"unit_price", Kind::kDecimal},
                            {"rate", Kind::kDecimal},
                            {"tax_rate", Kind::kDecimal},
                            {"subtotal", Kind::kDecimal},
                            {"discount", Kind::kDecimal},
                            {"undiscounted_tax", Kind::kDecimal},
                            {"tax", Kind::kDecimal},
                            {"total", Kind::kDecimal},
                            {"discount_allocations", Kind::kRecords, kAllocation},
                            {"override", Kind::kRecord, kOverride}};

constexpr Member kItem[] = {{"detail", Kind::kText},
                            {"sku", Kind::kText},
                            {"tax_name", Kind::kText},
                            {"unit", Kind::kText},
                            {"kind", Kind::kText},
                            {"restock", Kind::kBool},
                            {"restock_condition", Kind::kText},
                            {"quantity", Kind::kQuantity},
                            {"unit_factor", Kind::kDecimal},
                            {"inventory_id", Kind::kUuid},
                            {"account_id", Kind::kUuid},
                            {"tax_id", Kind::kUuid},
                            {"location_id", Kind::kUuid},
                            {"vat", Kind::kDecimal},
                            {"rate", Kind::kDecimal},
                            {"amount", Kind::kDecimal},
                            {"discount", Kind::kDecimal},
                            {"undiscounted_vat", Kind::kDecimal},
                            {"cost_price", Kind::kDecimal},
                            {"discount_allocations", Kind::kRecords, kAllocation},
                            {"manual_discount", Kind::kRecord, kLineManualDiscount},
                            {"dynamic_fields", Kind::kRawObject}};

constexpr Member kAdjustment[] = {{"name", Kind::kText},         {"account_id", Kind::kUuid},
                                  {"value", Kind::kDecimal},     {"type", Kind::kText},
                                  {"operation", Kind::kText},    {"promotion_id", Kind::kUuid},
                                  {"code_used", Kind::kText},    {"amount", Kind::kDecimal},
                                  {"loyalty_points", Kind::kDecimal}, {"manual", Kind::kRecord, kManualDetail}};

constexpr Member kDiscount[] = {{"promotion_id", Kind::kUuid},
                                {"title", Kind::kText},
                                {"code", Kind::kText},
                                {"amount", Kind::kDecimal}};

constexpr Member kTender[] = {{"method", Kind::kText, {}, Keep::kMethod},
                              {"amount", Kind::kDecimal, {}, Keep::kAmount},
                              {"reference", Kind::kText}};

constexpr Member kSale[] = {{"id", Kind::kUuid},
                            {"register_id", Kind::kUuid},
                            {"cashier_id", Kind::kUuid},
                            {"shift_id", Kind::kUuid},
                            {"sales_personnel_id", Kind::kUuid},
                            {"customer_id", Kind::kUuid},
                            {"receipt_number", Kind::kText},
                            {"currency_code", Kind::kText},
                            {"exchange_rate", Kind::kDecimal},
                            {"subtotal", Kind::kDecimal},
                            {"discount_total", Kind::kDecimal},
                            {"tax_total", Kind::kDecimal},
                            {"adjustment_total", Kind::kDecimal},
                            {"total", Kind::kDecimal, {}, Keep::kTotal},
                            {"occurred_at", Kind::kTime},
                            {"catalog_synced_at", Kind::kTime},
                            {"items", Kind::kRecords, kItem},
                            {"adjustments", Kind::kRecords, kAdjustment},
                            {"lines", Kind::kRecords, kLine},
                            {"discounts", Kind::kRecords, kDiscount},
                            {"tenders", Kind::kRecords, kTender, Keep::kTenders}};

// Which members of a record were seen is one bit each.
static_assert(std::size(kSale) <= 64 && std::size(kLine) <= 64 && std::size(kItem) <= 64);

constexpr int kMaxDepth = 256;

// What a byte inside a string token is.
enum StringByte : uint8_t { kPlain, kQuote, kBackslash, kMultibyte, kControl };
constexpr auto kStringByte = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = c < 0x20 ? kControl : c >= 0x80 ? kMultibyte : kPlain;
  t['"'] = kQuote;
  t['\\'] = kBackslash;
  return t;
}();
constexpr size_t kWhole = 18;  // digits of an integer that is always an int64

// One pass over the text that fails (false) at the first thing the decoder would refuse or that
// it is not sure to read the same way.
class Skimmer {
 public:
  explicit Skimmer(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  std::optional<SaleFigures> sale() {
    space();
    if (!record(kSale, Keep::kNothing)) return std::nullopt;
    space();
    if (p_ != end_) return std::nullopt;
    return std::move(figures_);
  }

 private:
  bool more() const { return p_ != end_; }
  bool at(char c) const { return p_ != end_ && *p_ == c; }
  bool digit() const { return p_ != end_ && *p_ >= '0' && *p_ <= '9'; }
  bool take(char c) {
    if (!at(c)) return false;
    ++p_;
    return true;
  }
  void space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  bool literal(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  bool hex4(uint32_t& out) {
    if (end_ - p_ < 4) return false;
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = *p_++;
      int d = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      if (d < 0) return false;
      v = v << 4 | static_cast<uint32_t>(d);
    }
    out = v;
    return true;
  }

  // One escape after its backslash, refused where the JSON parser refuses it (lone surrogates).
  bool escape() {
    ++p_;
    if (!more()) return false;
    switch (*p_++) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': return true;
      case 'u': break;
      default: return false;
    }
    uint32_t cp = 0;
    if (!hex4(cp) || (cp >= 0xDC00 && cp <= 0xDFFF)) return false;
    if (cp < 0xD800 || cp > 0xDBFF) return true;
    uint32_t low = 0;
    return take('\\') && take('u') && hex4(low) && low >= 0xDC00 && low <= 0xDFFF;
  }

  // A string token at '"'. `text` is its contents, which are its value only when `escaped` is
  // false. Raw control characters and invalid UTF-8 are refused, as the parser does.
  bool string(std::string_view& text, bool& escaped) {
    if (!take('"')) return false;
    const char* start = p_;
    escaped = false;
    for (;;) {
      while (more() && kStringByte[static_cast<uint8_t>(*p_)] == kPlain) ++p_;
      if (!more()) return false;
      switch (kStringByte[static_cast<uint8_t>(*p_)]) {
        case kQuote:
          text = std::string_view(start, static_cast<size_t>(p_ - start));
          ++p_;
          return true;
        case kBackslash:
          if (!escape()) return false;
          escaped = true;
          break;
        case kMultibyte: {
          const size_t n = utf8SequenceLength(std::string_view(p_, static_cast<size_t>(end_ - p_)), 0);
          if (n == 0) return false;
          p_ += n;
          break;
        }
        default: return false;  // a raw control character
      }
    }
  }

  // A string whose value is wanted: one with escapes goes to the decoder.
  bool plainString(std::string_view& text) {
    bool escaped = false;
    return string(text, escaped) && !escaped;
  }

  // A number token. Besides the grammar, the parser refuses values past the double range.
  bool number(std::string_view& text, bool& whole) {
    const char* start = p_;
    take('-');
    if (!digit()) return false;
    if (!take('0')) {
      while (digit()) ++p_;
    }
    whole = true;
    if (take('.')) {
      whole = false;
      if (!digit()) return false;
      while (digit()) ++p_;
    }
    if (take('e') || take('E')) {
      whole = false;
      if (!take('+')) take('-');
      if (!digit()) return false;
      while (digit()) ++p_;
    }
    text = std::string_view(start, static_cast<size_t>(p_ - start));
    const size_t digits = text.size() - (text.front() == '-' ? 1 : 0);
    if (whole && digits <= kWhole) return true;
    double value = 0;
    auto [end, ec] = std::from_chars(start, p_, value);
    return ec == std::errc() && end == p_;
  }

  // Any value, only checked to be well formed.
  bool anyValue() {
    if (!more()) return false;
    switch (*p_) {
      case '{':
      case '[': {
        const char close = *p_ == '{' ? '}' : ']';
        if (++depth_ > kMaxDepth) return false;
        ++p_;
        space();
        if (!take(close)) {
          for (;;) {
            if (close == '}') {
              std::string_view key;
              bool escaped = false;
              if (!string(key, escaped)) return false;
              space();
              if (!take(':')) return false;
              space();
            }
            if (!anyValue()) return false;
            space();
            if (take(close)) break;
            if (!take(',')) return false;
            space();
          }
        }
        --depth_;
        return true;
      }
      case '"': {
        std::string_view text;
        bool escaped = false;
        return string(text, escaped);
      }
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: {
        std::string_view text;
        bool whole = false;
        return number(text, whole);
      }
    }
  }

  // A string holding a decimal, read as the decoder reads it.
  bool decimal(Result<Decimal>& out) {
    std::string_view text;
    if (!plainString(text)) return false;
    out = Decimal::parse(trimSpace(text));
    return out.ok();
  }

  std::pair<std::string, Decimal>& tender() { return figures_.Tenders.back(); }

  bool value(const Member& m) {
    if (at('n')) return literal("null");
    switch (m.kind) {
      case Kind::kText: {
        std::string_view text;
        if (m.keep != Keep::kMethod) {
          bool escaped = false;
          return at('"') && string(text, escaped);
        }
        if (!plainString(text)) return false;
        tender().first.assign(text);
        return true;
      }
      case Kind::kUuid: {
        std::string_view text;
        return plainString(text) && Uuid::parse(text).ok();
      }
      case Kind::kTime: {
        std::string_view text;
        return plainString(text) && parseRfc3339(text).ok();
      }
      case Kind::kDecimal: {
        Result<Decimal> d = Decimal();
        if (!decimal(d)) return false;
        if (m.keep == Keep::kTotal) figures_.Total = std::move(d).value();
        if (m.keep == Keep::kAmount) tender().second = std::move(d).value();
        return true;
      }
      case Kind::kBool: return literal("true") || literal("false");
      case Kind::kQuantity: {
        std::string_view text;
        if (at('"')) return plainString(text) && (text.empty() || quantity::Quantity::parse(text).ok());
        bool whole = false;
        if (!number(text, whole)) return false;
        if (whole && text.size() <= kWhole) return true;
        // A fraction keeps the parser's exact-number rule (json.h); let it and the decoder judge.
        auto j = parseJson(text);
        return j.ok() && quantity::Quantity::fromJson(*j).ok();
      }
      case Kind::kRawObject: return at('{') && anyValue();
      case Kind::kDecimals: return list([this] {
          Result<Decimal> d = Decimal();
          return decimal(d);
        });
      case Kind::kRecord: return record(m.shape, Keep::kNothing);
      case Kind::kRecords: return list([&] { return record(m.shape, m.keep); });
    }
    return false;
  }

  template <class F>
  bool list(F element) {
    if (!take('[')) return false;
    space();
    if (take(']')) return true;
    for (;;) {
      if (!element()) return false;
      space();
      if (take(']')) return true;
      if (!take(',')) return false;
      space();
    }
  }

  // An object of `shape`. `keep` is kTenders for each tender of the sale.
  bool record(Shape shape, Keep keep) {
    if (!take('{')) return false;
    if (keep == Keep::kTenders) figures_.Tenders.emplace_back();
    uint64_t seen = 0;
    size_t next = 0;  // members usually come in the decoder's order
    space();
    if (take('}')) return true;
    for (;;) {
      std::string_view key;
      if (!at('"') || !plainString(key)) return false;
      size_t found = shape.size();
      for (size_t k = 0, i = next; k < shape.size(); ++k, ++i) {
        if (i == shape.size()) i = 0;
        if (shape[i].key == key) {
          found = i;
          break;
        }
      }
      // An unknown key is ignored by the decoder but may be one this reader lacks; a repeated key
      // decodes its last value.
      if (found == shape.size() || (seen & (uint64_t{1} << found)) != 0) return false;
      seen |= uint64_t{1} << found;
      next = found + 1;
      space();
      if (!take(':')) return false;
      space();
      if (!value(shape[found])) return false;
      space();
      if (take('}')) return true;
      if (!take(',')) return false;
      space();
    }
  }

  const char* p_;
  const char* end_;
  int depth_ = 0;
  SaleFigures figures_;
};

}  // namespace

std::optional<SaleFigures> skimSaleFigures(std::string_view text) { return Skimmer(text).sale(); }

Result<SaleFigures> SaleFigures::fromText(std::string_view text) {
  if (auto quick = skimSaleFigures(text)) return std::move(*quick);
  LF_ASSIGN_OR_RETURN(Sale sale, Sale::fromText(text));
  SaleFigures figures;
  figures.Total = std::move(sale.Total);
  for (SaleTender& t : sale.Tenders) figures.Tenders.emplace_back(std::move(t.Method), std::move(t.Amount));
  return figures;
}

}  // namespace ledgerfoil::orm::offline
