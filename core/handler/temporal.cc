#include "core/handler/temporal.h"

#include "core/handler/params.h"
#include "temporal/datetime.h"
#include "temporal/resolve.h"

namespace vantorel::core::handler::temporal {

base::record::Result<ResolveParams> read_value(const base::record::Input& in, base::record::As<ResolveParams>) {
  static const auto kFields = base::record::Fields<ResolveParams>("ResolveParams")
                                  .required("text", &ResolveParams::text)
                                  .required("reference_time", &ResolveParams::reference_time)
                                  .required("timezone", &ResolveParams::timezone)
                                  .optional("locale_hint", &ResolveParams::locale_hint);
  return kFields.read(in);
}

TemporalLanguage parse_locale_hint(const std::optional<std::string>& hint) {
  if (hint == "en") return TemporalLanguage::En;
  if (hint == "zh-Hans") return TemporalLanguage::ZhHans;
  if (hint == "zh-Hant") return TemporalLanguage::ZhHant;
  return TemporalLanguage::Unknown;
}

Response handle(Request request, const RouterContext&) {
  if (request.method != "temporal.resolve") {
    return Response::err(std::move(request.id), kUnknownMethod, "unknown temporal method: " + request.method);
  }
  auto params = read_params<ResolveParams>(request, "invalid temporal.resolve params", InvalidText::kWithoutReason);
  if (!params) return std::move(params.error());
  auto reference = vantorel::temporal::fixed_offset_datetime(params->timezone, params->reference_time);
  if (!reference) return Response::err(std::move(request.id), kInvalidRequest, reference.error());
  auto language = parse_locale_hint(params->locale_hint);
  return Response::ok(std::move(request.id),
                      vantorel::temporal::resolve_temporal(params->text, *reference, params->timezone, language));
}

}  // namespace vantorel::core::handler::temporal
