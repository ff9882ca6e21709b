#pragma once
// The Chinese names of places whose clocks a zone of the time-zone
// database keeps (东京 Asia/Tokyo, 纽约 and 紐約 America/New_York, 伦敦
// Europe/London), simplified and traditional, as the Unicode locale data
// names them (ICU's exemplar cities), and the names the same data gives the
// zones that span countries or regions. Made at build time by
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

// The names of the zones that span countries or regions, as the same data
// names them in English and Chinese, simplified and traditional (ICU's
// metazones: "Japan Time", "India Standard Time", "Australian Eastern
// Time", "Eastern European Summer Time", 日本时间, 澳洲東部時間): English in lower
// case, its dashes spaces; sorted by name (bytes compared); a name the data
// gives two meanings left out.
struct ZoneTimeName {
  enum Kind : unsigned char {
    kClocks,    // the clocks of `zone`, whatever they show at the instant
    kStandard,  // its standard time, a fixed offset
    kDaylight,  // its daylight (summer) time, a fixed offset
  };
  std::string_view name;
  std::string_view zone;  // the reference zone of the database (ICU's name)
  Kind kind;
  int minutes;  // east of UTC, for a standard or daylight time
};

std::span<const ZoneTimeName> zone_time_names();

}  // namespace vantorel::lexicon
