#pragma once
// Reading one member of a JSON object that may not be there.
//
// Tool arguments and request parameters are read leniently: a member of the
// wrong JSON type counts as absent, so the caller falls back to its default
// (or to its missing-parameter error when the member is required). These
// readers are that rule, one per kind of member.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace vantorel::base {

// The member `key` of `object` when `object` is an object and the member is
// a string; nullopt otherwise (absent, null, another type, not an object).
std::optional<std::string> string_member(const Json& object, std::string_view key);

// The member when it is a JSON integer that is not negative (and so fits 64
// bits unsigned); nullopt for anything else: absent, a negative number, a
// number written with a fraction or an exponent (2.0 included), a string.
std::optional<std::uint64_t> unsigned_member(const Json& object, std::string_view key);

// The member when it is a JSON integer that fits 64 bits signed; nullopt for
// anything else: absent, a number above 2^63-1, a number written with a
// fraction or an exponent (2.0 included), a string.
std::optional<std::int64_t> signed_member(const Json& object, std::string_view key);

// True only when the member is the JSON value true; absent, false, "true",
// 1 and null all give false.
bool true_member(const Json& object, std::string_view key);

// The member, whatever its type (null included); nullptr when `object` is no
// object or has no such key. The pointer lives as long as `object` does.
const Json* any_member(const Json& object, std::string_view key);

}  // namespace vantorel::base
