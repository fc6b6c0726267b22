// Errors as values.
//
// An `Error` carries one lower-case sentence for the cashier, a small kind that callers branch on,
// and optionally the error it wraps ("read shift: " + cause) and a typed payload (for example the
// back-office client's status code). Wrapping keeps the cause reachable: `is()` and `find<T>()`
// walk the whole chain. `Result<T>` holds either a value or an `Error` and must not be ignored.
//
// Thread safety: both types are values; an `Error` shares its immutable cause chain, so copies are
// cheap and may cross threads.
#pragma once

#include <cassert>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace ledgerfoil {

// The few distinctions callers act on. Everything else is kOther and is shown as it is.
enum class ErrorKind {
  kOther,
  kUnreachable,   // no answer from the back office; callers may fall back to local work
  kNotFound,
  kConflict,
  kInvalidInput,  // bad input from the cashier, the front-end or a file
  kCorrupt,       // stored or received data that cannot be read
  kCancelled,     // the till is shutting down
  kClosed,        // a resource (database, till) that was closed
};

// Base for typed details that travel with an error (such as an HTTP status).
class ErrorPayload {
 public:
  virtual ~ErrorPayload() = default;
};

class [[nodiscard]] Error {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::kOther)
      : node_(std::make_shared<Node>(Node{std::move(message), kind, nullptr, nullptr})) {}

  // An error with a typed payload that `find<P>()` returns later, also through wrappers.
  template <class P>
  static Error withPayload(std::string message, ErrorKind kind, P payload) {
    static_assert(std::is_base_of_v<ErrorPayload, P>);
    Error e(std::move(message), kind);
    e.node_->payload = std::make_shared<const P>(std::move(payload));
    return e;
  }

  // "context: cause". The result keeps the cause's kind and the cause stays findable.
  static Error wrap(std::string_view context, const Error& cause) {
    std::string text;
    text.reserve(context.size() + 2 + cause.message().size());
    text.append(context).append(": ").append(cause.message());
    Error e(std::move(text), cause.kind());
    e.node_->cause = cause.node_;
    return e;
  }

  const std::string& message() const { return node_->message; }
  ErrorKind kind() const { return node_->kind; }

  // The wrapped error, if any.
  std::optional<Error> cause() const {
    if (!node_->cause) return std::nullopt;
    return Error(node_->cause);
  }

  // True when this error or any error it wraps has the kind.
  bool is(ErrorKind k) const {
    for (const Node* n = node_.get(); n; n = n->cause.get())
      if (n->kind == k) return true;
    return false;
  }

  // The first payload of type P in the chain, or nullptr.
  template <class P>
  const P* find() const {
    for (const Node* n = node_.get(); n; n = n->cause.get())
      if (auto* p = dynamic_cast<const P*>(n->payload.get())) return p;
    return nullptr;
  }

 private:
  struct Node {
    std::string message;
    ErrorKind kind;
    std::shared_ptr<const Node> cause;
    std::shared_ptr<const ErrorPayload> payload;
  };
  explicit Error(std::shared_ptr<const Node> n) : node_(std::const_pointer_cast<Node>(std::move(n))) {}

  std::shared_ptr<Node> node_;
};

template <class T>
class [[nodiscard]] Result {
 public:
  using value_type = T;

  Result(const T& v) : v_(std::in_place_index<0>, v) {}                    // NOLINT: implicit by design
  Result(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}              // NOLINT
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}            // NOLINT
  template <class U>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, T> &&
             !std::is_same_v<std::remove_cvref_t<U>, Error> &&
             !std::is_same_v<std::remove_cvref_t<U>, Result>)
  Result(U&& v) : v_(std::in_place_index<0>, T(std::forward<U>(v))) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  T value_or(T fallback) const& { return ok() ? std::get<0>(v_) : std::move(fallback); }

  const Error& error() const {
    assert(!ok());
    return std::get<1>(v_);
  }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  using value_type = void;
  Result() = default;
  Result(Error e) : e_(std::move(e)) {}  // NOLINT: implicit by design

  bool ok() const { return !e_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const {
    assert(!ok());
    return *e_;
  }

 private:
  std::optional<Error> e_;
};

using Status = Result<void>;

inline Status okStatus() { return {}; }

}  // namespace ledgerfoil

#define LF_CONCAT_INNER(a, b) a##b
#define LF_CONCAT(a, b) LF_CONCAT_INNER(a, b)

// Returns the error of a Result/Status expression from the enclosing function.
#define LF_RETURN_IF_ERROR(expr)                         \
  do {                                                   \
    auto&& lf_status_ = (expr);                          \
    if (!lf_status_.ok()) return lf_status_.error();     \
  } while (0)

// `LF_ASSIGN_OR_RETURN(auto x, f());` declares x from f()'s value or returns its error.
#define LF_ASSIGN_OR_RETURN(lhs, expr) LF_ASSIGN_OR_RETURN_IMPL(LF_CONCAT(lf_result_, __LINE__), lhs, expr)
#define LF_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr) \
  auto tmp = (expr);                             \
  if (!tmp.ok()) return tmp.error();             \
  lhs = std::move(tmp).value()
