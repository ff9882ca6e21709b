/*
 * Answers time-expression requests through a one-row method table: handle_temporal passes the
 * request to the table, which runs cmd_resolve. That reads the typed parameters, bounds the text,
 * turns zone and reference time into one reference point, and hands it with the language hint to
 * the resolver, whose result becomes the answer. Each failing step returns its own error response,
 * so the resolver sees only parameters that passed the steps before it.
 */
#include "core/handler/temporal.h"

#include <string>

#include "core/handler/params.h"
#include "temporal/datetime.h"
#include "temporal/resolve.h"

namespace vantorel::core::handler {

// The field table is a function-local static, built on the first call and shared by later reads.
base::record::Result<TemporalResolveParams> read_value(const base::record::Input& in,
                                                       base::record::As<TemporalResolveParams>) {
  using Params = TemporalResolveParams;
  // Named "ResolveParams" in the reader's messages.
  static const auto kFields = base::record::Fields<Params>("ResolveParams")
                                  .required("text", &Params::text)
                                  .required("reference_time", &Params::reference_time)
                                  .required("timezone", &Params::timezone)
                                  .optional("locale_hint", &Params::locale_hint);
  return kFields.read(in);
}

// An empty optional compares unequal to every string, so a missing hint falls through to Unknown.
// The match is case-sensitive: "zh-hans" is Unknown too.
temporal::TemporalLanguage parse_locale_hint(const std::optional<std::string>& hint) {
  if (hint == "en") return temporal::TemporalLanguage::En;
  if (hint == "zh-Hans") return temporal::TemporalLanguage::ZhHans;
  if (hint == "zh-Hant") return temporal::TemporalLanguage::ZhHant;
  return temporal::TemporalLanguage::Unknown;
}

namespace {

Response cmd_resolve(Request request, const RouterContext&) {
  auto params =
      read_params<TemporalResolveParams>(request, "invalid temporal.resolve params", InvalidText::kWithoutReason);
  if (!params) return std::move(params.error());
  // size() counts bytes, not characters: at three UTF-8 bytes per Chinese character, 4096 bytes
  // hold 1365 of them. A text of exactly the limit passes.
  if (params->text.size() > kMaxTemporalTextBytes) {
    return Response::err(
        std::move(request.id), kInvalidRequest,
        "invalid temporal.resolve params: text is longer than " + std::to_string(kMaxTemporalTextBytes) + " bytes");
  }
  auto reference = temporal::fixed_offset_datetime(params->timezone, params->reference_time);
  if (!reference) return Response::err(std::move(request.id), kInvalidRequest, reference.error());
  // Unlike a bad zone or reference time, an unrecognised hint does not fail the request.
  auto language = parse_locale_hint(params->locale_hint);
  return Response::ok(std::move(request.id),
                      temporal::resolve_temporal(params->text, *reference, params->timezone, language));
}

}  // namespace

// The family's methods, each of which must have a row in the router's
// table (core/router.cc).
const MethodTable& temporal_methods() {
  // Static, so the reference returned stays valid after the call.
  static const MethodTable kMethods("unknown temporal method: ", {{"temporal.resolve", cmd_resolve}});
  return kMethods;
}

Response handle_temporal(Request request, const RouterContext& context) {
  return temporal_methods().dispatch(std::move(request), context);
}

}  // namespace vantorel::core::handler
