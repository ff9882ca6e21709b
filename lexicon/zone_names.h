#pragma once
// The Chinese names of places whose clocks a zone of the time-zone
// database keeps (东京 Asia/Tokyo, 纽约 and 紐約 America/New_York, 伦敦
// Europe/London), simplified and traditional, as the Unicode locale data
// names them (ICU's exemplar cities). Made at build time by
// lexicon/zonenamesgen/ from Debian's libicu-dev and embedded: nothing of ICU
// is loaded at run time. Sorted by name (bytes compared); immutable.

#include <span>
#include <string_view>

namespace vantorel::lexicon {

struct ZoneName {
  std::string_view name;  // UTF-8
  std::string_view zone;  // its zone in the database (ICU's canonical name)
};

std::span<const ZoneName> chinese_zone_names();

}  // namespace vantorel::lexicon
