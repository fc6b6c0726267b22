// How a bridge operation is bound to the member function that runs it: the arguments are decoded
// from the JSON list by the member's parameter types, and the answer encoded by its return type.
//
//   text (std::string, std::string_view)  ← a JSON string
//   double                                ← any JSON number
//   int                                   ← a whole number in range (40.0 counts)
//   bool                                  ← true or false
//   std::optional<T>                      ← null, or what T takes
//   a record with static fromJson         ← what fromJson takes
//   std::vector<T>                        ← a JSON list of what T takes (null is empty)
//
//   Status / void → null; Result<T> / T → T's JSON: a record's toJson(), a list of them, a plain
//   value, an optional as null when empty.
//
// A member of the App whose first parameter is the call's `bridge::CallContext` gets it; it is not
// an argument of the operation.
//
// Thread safety: the handlers hold no state of their own.
#pragma once

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "pos/app/app.h"
#include "pos/app/till.h"
#include "pos/bridge/bridge.h"

namespace ledgerfoil::app::binding {

using Handler = std::function<Result<Json>(std::string_view op, App&, const bridge::CallContext&, const Json& args)>;

// The object of the till that owns the member functions of class C: the till itself or one of its
// subsystems. Specialised where the table is.
template <class C>
C& subsystemOf(Till& till);

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {};

// What a parameter's decoded value is kept in while the call runs.
template <class T>
using Stored = std::conditional_t<std::is_same_v<std::remove_cvref_t<T>, std::string_view>, std::string,
                                  std::remove_cvref_t<T>>;

template <class M>
struct Method;
template <class R, class C, class... A>
struct Method<R (C::*)(A...)> {
  using Class = C;
  using Args = std::tuple<A...>;
};
template <class R, class C, class... A>
struct Method<R (C::*)(A...) const> {
  using Class = C;
  using Args = std::tuple<A...>;
};

inline Error badArg(std::string_view op, size_t i, std::string_view why) {
  return Error(fmt::format("argument {} of {}: {}", i + 1, op, why), ErrorKind::kInvalidInput);
}

inline Status expectArgs(std::string_view op, const Json& args, size_t n) {
  if (!args.is_array()) return Error(fmt::format("{}: arguments must be a list", op), ErrorKind::kInvalidInput);
  if (args.size() != n) {
    return Error(fmt::format("{} takes {} argument{}, got {}", op, n, n == 1 ? "" : "s", args.size()),
                 ErrorKind::kInvalidInput);
  }
  return {};
}

template <class T>
Result<T> decode(std::string_view op, const Json& a, size_t i) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (!a.is_string()) return badArg(op, i, "expected text");
    return a.get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!a.is_boolean()) return badArg(op, i, "expected true or false");
    return a.get<bool>();
  } else if constexpr (std::is_same_v<T, double>) {
    if (!a.is_number()) return badArg(op, i, "expected a number");
    return a.get<double>();
  } else if constexpr (std::is_same_v<T, int>) {
    // The front-end's numbers may arrive as 40.0.
    if (a.is_number_integer()) {
      const int64_t v = a.get<int64_t>();
      if (v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max()) return static_cast<int>(v);
    } else if (a.is_number_unsigned()) {
      const uint64_t v = a.get<uint64_t>();
      if (v <= static_cast<uint64_t>(std::numeric_limits<int>::max())) return static_cast<int>(v);
    } else if (a.is_number_float()) {
      const double v = a.get<double>();
      if (std::trunc(v) == v && v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max()) {
        return static_cast<int>(v);
      }
    }
    return badArg(op, i, "expected a whole number");
  } else if constexpr (IsOptional<T>::value) {
    if (a.is_null()) return T();
    auto inner = decode<typename T::value_type>(op, a, i);
    if (!inner.ok()) return inner.error();
    return T(std::move(inner).value());
  } else if constexpr (IsVector<T>::value) {
    if (a.is_null()) return T();
    if (!a.is_array()) return badArg(op, i, "expected a list");
    T out;
    out.reserve(a.size());
    for (size_t k = 0; k < a.size(); ++k) {
      auto item = decode<typename T::value_type>(op, a[k], i);
      if (!item.ok()) return item.error();
      out.push_back(std::move(item).value());
    }
    return out;
  } else {
    auto r = T::fromJson(a);
    if (!r.ok()) return badArg(op, i, r.error().message());
    return r;
  }
}

template <class T>
Json encode(const T& v) {
  if constexpr (std::is_same_v<T, Json>) {
    return v;
  } else if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, std::string>) {
    return Json(v);
  } else if constexpr (IsOptional<T>::value) {
    return v ? encode(*v) : Json(nullptr);
  } else if constexpr (IsVector<T>::value) {
    Json list = Json::array();
    for (const auto& item : v) list.push_back(encode(item));
    return list;
  } else {
    return v.toJson();
  }
}

template <class R>
Result<Json> answer(R&& r) {
  using T = std::remove_cvref_t<R>;
  if constexpr (std::is_same_v<T, Status>) {
    if (!r.ok()) return r.error();
    return Json();
  } else if constexpr (IsResult<T>::value) {
    if (!r.ok()) return r.error();
    return encode(*r);
  } else {
    return encode(r);
  }
}

template <class T>
struct TakesContext : std::false_type {};
template <class A, class... R>
struct TakesContext<std::tuple<A, R...>> : std::is_same<std::remove_cvref_t<A>, bridge::CallContext> {};

template <class T>
struct Tail;
template <class A, class... R>
struct Tail<std::tuple<A, R...>> {
  using type = std::tuple<R...>;
};

// The operation's own parameters: the member's, without a leading call context.
template <class All>
using Params = typename std::conditional_t<TakesContext<All>::value, Tail<All>, std::type_identity<All>>::type;

// Decodes every argument (the first failure, in order, is the answer), then calls `f` with them.
template <class P, class F, size_t... I>
Result<Json> decodeAndCall(std::string_view op, const Json& args, F&& f, std::index_sequence<I...>) {
  (void)op;  // unused by operations without arguments
  (void)args;
  std::tuple<Result<Stored<std::tuple_element_t<I, P>>>...> decoded{
      decode<Stored<std::tuple_element_t<I, P>>>(op, args[I], I)...};
  std::optional<Error> err;
  (void)((err || std::get<I>(decoded).ok() || (err = std::get<I>(decoded).error(), false)) && ...);
  if (err) return *err;
  using R = decltype(f(std::move(*std::get<I>(decoded))...));
  if constexpr (std::is_void_v<R>) {
    f(std::move(*std::get<I>(decoded))...);
    return Json();
  } else {
    return answer(f(std::move(*std::get<I>(decoded))...));
  }
}

}  // namespace detail

// An operation of the calling window's till (or one of its subsystems). Without a till it answers
// `withoutTill` when given, else the App's error.
template <auto M>
Handler onTill(std::optional<Json> withoutTill = std::nullopt) {
  using Traits = detail::Method<decltype(M)>;
  using P = typename Traits::Args;
  return [withoutTill](std::string_view op, App& app, const bridge::CallContext& ctx, const Json& args) -> Result<Json> {
    constexpr size_t n = std::tuple_size_v<P>;
    LF_RETURN_IF_ERROR(detail::expectArgs(op, args, n));
    auto till = app.till(ctx);
    if (!till.ok()) {
      if (withoutTill) return *withoutTill;
      return till.error();
    }
    auto& obj = subsystemOf<typename Traits::Class>(**till);
    return detail::decodeAndCall<P>(
        op, args, [&obj](auto&&... a) -> decltype(auto) { return (obj.*M)(std::forward<decltype(a)>(a)...); },
        std::make_index_sequence<n>());
  };
}

// An operation of the App itself.
template <auto M>
Handler onApp() {
  using All = typename detail::Method<decltype(M)>::Args;
  using P = detail::Params<All>;
  return [](std::string_view op, App& app, const bridge::CallContext& ctx, const Json& args) -> Result<Json> {
    constexpr size_t n = std::tuple_size_v<P>;
    LF_RETURN_IF_ERROR(detail::expectArgs(op, args, n));
    return detail::decodeAndCall<P>(
        op, args,
        [&app, &ctx](auto&&... a) -> decltype(auto) {
          if constexpr (detail::TakesContext<All>::value) {
            return (app.*M)(ctx, std::forward<decltype(a)>(a)...);
          } else {
            return (app.*M)(std::forward<decltype(a)>(a)...);
          }
        },
        std::make_index_sequence<n>());
  };
}

}  // namespace ledgerfoil::app::binding
