#pragma once
// The holidays the date parser knows by name, and the day each falls on in
// a year where the text is said: the calendars of the regions that keep a
// name on a day of their own (Labour Day by country and Australian state,
// Mother's Day as the United Kingdom's and Ireland's Mothering Sunday,
// Thanksgiving in Canada, Taiwan's National, Children's and Teachers'
// Days, the King's Birthday by state), and everywhere else the days the
// name has always meant here, which are also what a text with no region
// is read by. A name that only one country says (Victoria Day, the
// Melbourne Cup, the spring bank holiday) means that country's day
// wherever it is said.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <date/date.h>

#include "temporal/nl/place/region.h"

namespace vantorel::temporal::nl::place {

// Holidays by their place in the year.
enum class Holiday : std::uint8_t {
  kNewYear,
  kValentine,
  kEaster,
  kMothersDay,
  kFathersDay,
  kMemorialDay,
  kIndependenceDay,
  kLaborDay,
  kHalloween,
  kThanksgiving,
  kChristmasEve,
  kChristmas,
  kNewYearsEve,
  kSpringFestival,
  kLunarNewYearsEve,
  kLanternFestival,
  kQingming,
  kDragonBoat,
  kMidAutumn,
  kNationalDay,
  kLabourDayCn,
  kQixi,
  kDoubleNinth,
  kLaba,
  kWomensDay,
  kChildrensDay,
  kTeachersDay,
  // Days counted from Easter.
  kAshWednesday,
  kShroveTuesday,
  kPalmSunday,
  kMaundyThursday,
  kGoodFriday,
  kHolySaturday,
  kEasterMonday,
  kAscension,
  kPentecost,
  kWhitMonday,
  kTrinitySunday,
  kCorpusChristi,
  // Weekdays counted in a month, and the days after Thanksgiving.
  kMartinLutherKingDay,
  kPresidentsDay,
  kColumbusDay,
  kBlackFriday,
  kCyberMonday,
  // Fixed days.
  kEpiphany,
  kGroundhogDay,
  kStPatricksDay,
  kAprilFools,
  kEarthDay,
  kCincoDeMayo,
  kFlagDay,
  kJuneteenth,
  kAllSaints,
  kAllSouls,
  kVeteransDay,
  kBoxingDay,
  kArborDayCn,
  kYouthDayCn,
  kPartyDayCn,
  kArmyDayCn,
  // Chinese lunar days and solar terms.
  kDragonHeadRaising,
  kGhostFestival,
  kLittleNewYear,
  kColdFood,
  // More days counted from Easter, in a month or from Thanksgiving, and
  // fixed days: national days, saints' days and feasts, and everyday ones.
  kHolyMonday,
  kHolyTuesday,
  kHolyWednesday,
  kPassionSunday,
  kLaetareSunday,
  kLowSunday,
  kAdventSunday,
  kGivingTuesday,
  kSmallBusinessSaturday,
  kElectionDay,
  kPatriotsDay,
  kVictoriaDay,
  kArborDay,
  kRemembranceSunday,
  kCanadaDay,
  kBastilleDay,
  kAustraliaDay,
  kAnzacDay,
  kWaitangiDay,
  kOrthodoxChristmas,
  kCandlemas,
  kAssumption,
  kImmaculateConception,
  kTwelfthNight,
  kStNicholasDay,
  kMichaelmas,
  kStGeorgesDay,
  kStAndrewsDay,
  kStDavidsDay,
  kGuyFawkesNight,
  kPiDay,
  kSinglesDay,
  kDoubleTwelve,
  kKwanzaa,
  kTaxDay,
  // Days of the same name kept by another country: independence days and
  // Canada's Thanksgiving (the second Monday of October).
  kMexicanIndependenceDay,
  kIndianIndependenceDay,
  kPakistaniIndependenceDay,
  kIndonesianIndependenceDay,
  kPhilippineIndependenceDay,
  kBrazilianIndependenceDay,
  kUkrainianIndependenceDay,
  kCanadianThanksgiving,
  // Days whose names some regions alone say: the United Kingdom's and
  // Ireland's bank holidays and May Day, Australia's state days, Taiwan's.
  kMayDay,
  kEarlyMayBankHoliday,
  kSpringBankHoliday,
  kSummerBankHoliday,
  kKingsBirthday,
  kMelbourneCup,
  kEightHoursDay,
  kPeaceMemorialDay,
  kDoubleTenth,
  // The last, so that a loop over every holiday ends here.
  kWinterSolstice,
};

// The holiday's day in a year as `region` keeps it (no region: the usual
// day); nothing outside the years its rule holds for.
std::optional<date::local_days> holiday_in_year(Holiday holiday, std::int64_t year, const Region& region = {});

// The holidays known by name whose dates the parser does not compute: the
// days of the Islamic, Hindu, Jewish and Buddhist calendars, set by the
// moon's sighting or by a calendar the parser does not keep, and days fixed
// anew each year. A phrase that names one beside a time names that day, so
// it is not answered from the time. English names in lower-case words
// (spelled as holiday names are), Chinese ones in characters.
std::span<const std::string_view> uncomputed_holiday_names();
// The words that name a country, church, calendar, people or faith whose
// days are not the ones the parser's holidays follow ("mexican", "coptic",
// 墨西哥, 藏历). One written straight before a holiday or a weekday makes it
// that country's or church's day: the parser reads it only where the whole
// name is one it knows ("Mexican Independence Day", 东正教圣诞节), else
// the phrase names a day it does not compute. English words in lower case,
// Chinese ones in characters.
std::span<const std::string_view> holiday_qualifier_names();

// The Gregorian date of a day of the Chinese lunar calendar (lunar years
// 1900 to 2100; `leap` for the intercalary month of that number).
std::optional<date::local_days> lunar_to_gregorian(std::int64_t year, int month, int day, bool leap = false);

// A holiday's names, in the spelling its language's reader matches: English
// words in lower case (see english_holiday_names in english/days.cc for how
// an apostrophe, a plural, a hyphen or a full stop may be written), Chinese
// in simplified characters.
struct HolidayName {
  std::string_view words;
  Holiday holiday;
};
std::span<const HolidayName> english_holidays();
std::span<const HolidayName> chinese_holidays();

}  // namespace vantorel::temporal::nl::place
