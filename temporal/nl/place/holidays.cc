// Named holidays: fixed dates, weekdays counted in a month, Easter and the
// days counted from it, the Qingming and winter solstice solar terms and the
// festivals of the Chinese lunar calendar; and the days the regions that
// keep a name on a day of their own keep it on.

#include "temporal/nl/place/holidays.h"

#include <array>
#include <cstdint>

#include "temporal/nl/sentence/tokens.h"
#include "temporal/nl/values.h"

namespace vantorel::temporal::nl::place {

namespace {

// The Chinese lunar calendar, lunar years 1900 to 2100, one word a year:
// bits 15..4 tell for months 1..12 whether the month has 30 days (else 29),
// bits 3..0 the month after which a leap month comes (0: none), bit 16
// whether that leap month has 30 days. Lunar year 1900 began on
// 1900-01-31.
constexpr std::uint32_t kLunarYears[] = {
    0x04bd8, 0x04ae0, 0x0a570, 0x054d5, 0x0d260, 0x0d950, 0x16554, 0x056a0, 0x09ad0, 0x055d2,  // 1900
    0x04ae0, 0x0a5b6, 0x0a4d0, 0x0d250, 0x1d255, 0x0b540, 0x0d6a0, 0x0ada2, 0x095b0, 0x14977,  // 1910
    0x04970, 0x0a4b0, 0x0b4b5, 0x06a50, 0x06d40, 0x1ab54, 0x02b60, 0x09570, 0x052f2, 0x04970,  // 1920
    0x06566, 0x0d4a0, 0x0ea50, 0x16a95, 0x05ad0, 0x02b60, 0x186e3, 0x092e0, 0x1c8d7, 0x0c950,  // 1930
    0x0d4a0, 0x1d8a6, 0x0b550, 0x056a0, 0x1a5b4, 0x025d0, 0x092d0, 0x0d2b2, 0x0a950, 0x0b557,  // 1940
    0x06ca0, 0x0b550, 0x15355, 0x04da0, 0x0a5b0, 0x14573, 0x052b0, 0x0a9a8, 0x0e950, 0x06aa0,  // 1950
    0x0aea6, 0x0ab50, 0x04b60, 0x0aae4, 0x0a570, 0x05260, 0x0f263, 0x0d950, 0x05b57, 0x056a0,  // 1960
    0x096d0, 0x04dd5, 0x04ad0, 0x0a4d0, 0x0d4d4, 0x0d250, 0x0d558, 0x0b540, 0x0b6a0, 0x195a6,  // 1970
    0x095b0, 0x049b0, 0x0a974, 0x0a4b0, 0x0b27a, 0x06a50, 0x06d40, 0x0af46, 0x0ab60, 0x09570,  // 1980
    0x04af5, 0x04970, 0x064b0, 0x074a3, 0x0ea50, 0x06b58, 0x05ac0, 0x0ab60, 0x096d5, 0x092e0,  // 1990
    0x0c960, 0x0d954, 0x0d4a0, 0x0da50, 0x07552, 0x056a0, 0x0abb7, 0x025d0, 0x092d0, 0x0cab5,  // 2000
    0x0a950, 0x0b4a0, 0x0baa4, 0x0ad50, 0x055d9, 0x04ba0, 0x0a5b0, 0x15176, 0x052b0, 0x0a930,  // 2010
    0x07954, 0x06aa0, 0x0ad50, 0x05b52, 0x04b60, 0x0a6e6, 0x0a4e0, 0x0d260, 0x0ea65, 0x0d530,  // 2020
    0x05aa0, 0x076a3, 0x096d0, 0x04afb, 0x04ad0, 0x0a4d0, 0x1d0b6, 0x0d250, 0x0d520, 0x0dd45,  // 2030
    0x0b5a0, 0x056d0, 0x055b2, 0x049b0, 0x0a577, 0x0a4b0, 0x0aa50, 0x1b255, 0x06d20, 0x0ada0,  // 2040
    0x14b63, 0x09370, 0x049f8, 0x04970, 0x064b0, 0x168a6, 0x0ea50, 0x06b20, 0x1a6c4, 0x0aae0,  // 2050
    0x092e0, 0x0d2e3, 0x0c960, 0x0d557, 0x0d4a0, 0x0da50, 0x05d55, 0x056a0, 0x0a6d0, 0x055d4,  // 2060
    0x052d0, 0x0a9b8, 0x0a950, 0x0b4a0, 0x0b6a6, 0x0ad50, 0x055a0, 0x0aba4, 0x0a5b0, 0x052b0,  // 2070
    0x0b273, 0x06930, 0x07337, 0x06aa0, 0x0ad50, 0x14b55, 0x04b60, 0x0a570, 0x054e4, 0x0d160,  // 2080
    0x0e968, 0x0d520, 0x0daa0, 0x16aa6, 0x056d0, 0x04ae0, 0x0a9d4, 0x0a2d0, 0x0d150, 0x0f252,  // 2090
    0x0d520,                                                                                   // 2100
};
constexpr int kFirstLunarYear = 1900;
constexpr int kLastLunarYear = kFirstLunarYear + static_cast<int>(std::size(kLunarYears)) - 1;

int leap_month(int year) { return static_cast<int>(kLunarYears[year - kFirstLunarYear] & 0xf); }
int leap_month_days(int year) {
  if (leap_month(year) == 0) return 0;
  return (kLunarYears[year - kFirstLunarYear] & 0x10000) != 0 ? 30 : 29;
}
int month_days(int year, int month) {
  return (kLunarYears[year - kFirstLunarYear] & (0x10000u >> month)) != 0 ? 30 : 29;
}
int year_days(int year) {
  int days = leap_month_days(year);
  for (int m = 1; m <= 12; ++m) days += month_days(year, m);
  return days;
}

// The first day of every lunar year, built once.
const std::array<date::local_days, std::size(kLunarYears)>& lunar_new_years() {
  static const auto table = [] {
    std::array<date::local_days, std::size(kLunarYears)> t{};
    date::local_days day = date::local_days(date::year(1900) / 1 / 31);
    for (int y = kFirstLunarYear; y <= kLastLunarYear; ++y) {
      t[y - kFirstLunarYear] = day;
      day += date::days(year_days(y));
    }
    return t;
  }();
  return table;
}

// Easter Sunday by the Gregorian computus (the anonymous Gregorian
// algorithm), from 1583, the first whole year of the Gregorian calendar.
std::optional<date::local_days> easter(std::int64_t year) {
  if (year < 1583 || year > 9999) return std::nullopt;
  const std::int64_t a = year % 19, b = year / 100, c = year % 100, d = b / 4, e = b % 4;
  const std::int64_t f = (b + 8) / 25, g = (b - f + 1) / 3, h = (19 * a + b - d - g + 15) % 30;
  const std::int64_t i = c / 4, k = c % 4, l = (32 + 2 * e + 2 * i - h - k) % 7;
  const std::int64_t m = (a + 11 * h + 22 * l) / 451;
  const std::int64_t month = (h + l - 7 * m + 114) / 31, day = (h + l - 7 * m + 114) % 31 + 1;
  return civil_date(year, month, day);
}

// The Qingming solar term (the sun at 15 degrees of longitude) falls on
// April 4, 5 or 6; the day follows from the year's place in the leap cycle.
std::optional<date::local_days> qingming(std::int64_t year) {
  if (year < 1901 || year > 2099) return std::nullopt;
  const std::int64_t y = year % 100;
  const double c = year < 2000 ? 5.59 : 4.81;
  const auto day = static_cast<std::int64_t>(static_cast<double>(y) * 0.2422 + c) - y / 4;
  return civil_date(year, 4, day);
}

// The winter solstice (the sun at 270 degrees) falls on December 21, 22 or
// 23, read the same way; the rule misses two years by a day.
std::optional<date::local_days> winter_solstice(std::int64_t year) {
  if (year < 1901 || year > 2099) return std::nullopt;
  const std::int64_t y = year % 100;
  const double c = year < 2000 ? 22.60 : 21.94;
  auto day = static_cast<std::int64_t>(static_cast<double>(y) * 0.2422 + c) - y / 4;
  if (year == 1918) ++day;
  if (year == 2021) --day;
  return civil_date(year, 12, day);
}

std::optional<date::local_days> days_from(std::optional<date::local_days> d, int days) {
  if (!d) return std::nullopt;
  return *d + date::days(days);
}

constexpr std::string_view kUncomputedHolidays[] = {
    // Islamic
    "ramadan",
    "ramadhan",
    "ramazan",
    "ramzan",
    "eid",
    "eid al-fitr",
    "eid ul-fitr",
    "eid al-adha",
    "eid ul-adha",
    "bakrid",
    "islamic new year",
    "hijri new year",
    "muharram",
    "ashura",
    "mawlid",
    "mawlid al-nabi",
    "prophet's birthday",
    "prophet's ascension",
    "night journey",
    "isra and miraj",
    "isra miraj",
    "lailat al-miraj",
    "night of power",
    "night of destiny",
    "laylat al-qadr",
    "lailat al-qadr",
    "day of arafah",
    "arafat day",
    "hajj",
    "斋月",
    "开斋节",
    "古尔邦节",
    "宰牲节",
    "圣纪节",
    "登霄节",
    "伊斯兰新年",
    "盖德尔夜",
    // Hindu and Sikh
    "diwali",
    "deepavali",
    "holi",
    "navratri",
    "dussehra",
    "durga puja",
    "raksha bandhan",
    "janmashtami",
    "ganesh chaturthi",
    "onam",
    "pongal",
    "makar sankranti",
    "karva chauth",
    "maha shivaratri",
    "ram navami",
    "vaisakhi",
    "baisakhi",
    "排灯节",
    "洒红节",
    "九夜节",
    "十胜节",
    // Jewish
    "hanukkah",
    "chanukah",
    "hanukah",
    "passover",
    "pesach",
    "rosh hashanah",
    "rosh hashana",
    "yom kippur",
    "sukkot",
    "purim",
    "shavuot",
    "simchat torah",
    "tisha bav",
    "lag baomer",
    "tu bishvat",
    "光明节",
    "逾越节",
    "赎罪日",
    "住棚节",
    "普珥节",
    "七七节",
    "犹太新年",
    // Buddhist and others
    "vesak",
    "wesak",
    "buddha's birthday",
    "nowruz",
    "卫塞节",
    "佛诞",
    "浴佛节",
    "诺鲁孜节",
    // Christian days of the Orthodox reckoning and seasons, and days set anew
    "orthodox easter",
    "大斋期",
    "四旬期",
    "super tuesday",
    "super bowl sunday",
    "超级星期二",
};

// Countries and peoples by their adjectives and names, then churches,
// faiths and calendars. Not the ones whose days the holidays already are
// (American, Christian, Catholic, 中国, 美国, 农历).
constexpr std::string_view kHolidayQualifiers[] = {
    "mexican",     "mexico",      "indian",     "india",     "pakistani",   "pakistan",    "indonesian", "indonesia",
    "philippine",  "philippines", "filipino",   "brazilian", "brazil",      "ukrainian",   "ukraine",    "korean",
    "korea",       "japanese",    "japan",      "chinese",   "china",       "vietnamese",  "vietnam",    "thai",
    "thailand",    "tibetan",     "tibet",      "persian",   "iranian",     "iran",        "israeli",    "israel",
    "turkish",     "egyptian",    "egypt",      "russian",   "russia",      "greek",       "greece",     "serbian",
    "georgian",    "armenian",    "armenia",    "ethiopian", "ethiopia",    "eritrean",    "coptic",     "orthodox",
    "jewish",      "hebrew",      "islamic",    "muslim",    "hindu",       "buddhist",    "sikh",       "jain",
    "bahai",       "zoroastrian", "pagan",      "wiccan",    "celtic",      "julian",      "canadian",   "canada",
    "british",     "english",     "scottish",   "welsh",     "irish",       "french",      "german",     "italian",
    "spanish",     "portuguese",  "dutch",      "belgian",   "swiss",       "austrian",    "polish",     "czech",
    "slovak",      "hungarian",   "romanian",   "bulgarian", "croatian",    "finnish",     "swedish",    "norwegian",
    "danish",      "icelandic",   "estonian",   "latvian",   "lithuanian",  "belarusian",  "moldovan",   "kazakh",
    "uzbek",       "mongolian",   "nepali",     "nepalese",  "bangladeshi", "sri",         "lankan",     "burmese",
    "cambodian",   "khmer",       "lao",        "laotian",   "malaysian",   "singaporean", "australian", "zealand",
    "african",     "nigerian",    "ghanaian",   "kenyan",    "moroccan",    "algerian",    "tunisian",   "argentine",
    "argentinian", "chilean",     "peruvian",   "colombian", "venezuelan",  "ecuadorian",  "bolivian",   "paraguayan",
    "uruguayan",   "cuban",       "haitian",    "jamaican",  "dominican",   "guatemalan",  "honduran",   "salvadoran",
    "nicaraguan",  "panamanian",  "rican",      "kurdish",   "assyrian",    "tamil",       "sinhalese",  "bengali",
    "punjabi",     "hmong",       "maori",      "holy",      "passion",     "墨西哥",      "印度",       "巴基斯坦",
    "印尼",        "印度尼西亚",  "菲律宾",     "巴西",      "乌克兰",      "朝鲜",        "日本",       "越南",
    "伊朗",        "波斯",        "以色列",     "土耳其",    "埃及",        "俄罗斯",      "希腊",       "塞尔维亚",
    "格鲁吉亚",    "亚美尼亚",    "埃塞俄比亚", "加拿大",    "澳洲",        "澳大利亚",    "新西兰",     "爱尔兰",
    "苏格兰",      "意大利",      "西班牙",     "葡萄牙",    "荷兰",        "比利时",      "瑞士",       "奥地利",
    "波兰",        "捷克",        "匈牙利",     "罗马尼亚",  "保加利亚",    "芬兰",        "瑞典",       "挪威",
    "丹麦",        "冰岛",        "蒙古",       "尼泊尔",    "孟加拉",      "斯里兰卡",    "缅甸",       "柬埔寨",
    "老挝",        "马来西亚",    "新加坡",     "阿根廷",    "智利",        "秘鲁",        "哥伦比亚",   "委内瑞拉",
    "古巴",        "牙买加",      "尼日利亚",   "加纳",      "肯尼亚",      "南非",        "摩洛哥",     "韩国",
    "泰国",        "英国",        "法国",       "德国",      "俄国",        "科普特",      "犹太",       "伊斯兰",
    "穆斯林",      "希伯来",      "西藏",       "藏族",      "傣族",        "彝族",        "苗族",       "回族",
    "壮族",        "瑶族",        "侗族",       "白族",      "满族",        "蒙古族",      "朝鲜族",     "维吾尔族",
    "哈萨克族",    "土家族",      "哈尼族",     "纳西族",    "佛教",        "道教",        "回教",       "犹太教",
    "伊斯兰教",    "印度教",      "东正教",     "锡克教",    "藏历",        "彝历",        "傣历",       "回历",
    "佛历",        "儒略历",      "希伯来历",   "伊斯兰历",  "犹太历",      "波斯历",      "受难",       "圣",
};

}  // namespace

std::span<const std::string_view> uncomputed_holiday_names() { return kUncomputedHolidays; }

std::span<const std::string_view> holiday_qualifier_names() { return kHolidayQualifiers; }

std::optional<date::local_days> lunar_to_gregorian(std::int64_t year, int month, int day, bool leap) {
  if (year < kFirstLunarYear || year > kLastLunarYear || month < 1 || month > 12 || day < 1) return std::nullopt;
  const int y = static_cast<int>(year);
  if (leap && leap_month(y) != month) return std::nullopt;
  const int length = leap ? leap_month_days(y) : month_days(y, month);
  if (day > length) return std::nullopt;
  date::local_days d = lunar_new_years()[y - kFirstLunarYear];
  for (int m = 1; m <= 12; ++m) {
    if (m == month && !leap) break;
    d += date::days(month_days(y, m));
    if (m == leap_month(y)) {
      if (m == month) break;  // the leap month follows its namesake
      d += date::days(leap_month_days(y));
    }
  }
  return d + date::days(day - 1);
}

namespace {

// The day a name has always meant here: what a text with no region, or in a
// region without a custom of its own for the name, is read by.
std::optional<date::local_days> usual_day(Holiday holiday, std::int64_t year) {
  switch (holiday) {
    case Holiday::kNewYear: return civil_date(year, 1, 1);
    case Holiday::kValentine: return civil_date(year, 2, 14);
    case Holiday::kEaster: return easter(year);
    case Holiday::kMothersDay: return nth_weekday(year, 5, 0, 2);
    case Holiday::kFathersDay: return nth_weekday(year, 6, 0, 3);
    case Holiday::kMemorialDay: return nth_weekday(year, 5, 1, -1);
    case Holiday::kIndependenceDay: return civil_date(year, 7, 4);
    case Holiday::kLaborDay: return nth_weekday(year, 9, 1, 1);
    case Holiday::kHalloween: return civil_date(year, 10, 31);
    case Holiday::kThanksgiving: return nth_weekday(year, 11, 4, 4);
    case Holiday::kChristmasEve: return civil_date(year, 12, 24);
    case Holiday::kChristmas: return civil_date(year, 12, 25);
    case Holiday::kNewYearsEve: return civil_date(year, 12, 31);
    case Holiday::kSpringFestival: return lunar_to_gregorian(year, 1, 1);
    // The last day of the lunar year that ends in this Gregorian year's
    // spring: the eve of its Spring Festival.
    case Holiday::kLunarNewYearsEve: return days_from(lunar_to_gregorian(year, 1, 1), -1);
    case Holiday::kLanternFestival: return lunar_to_gregorian(year, 1, 15);
    case Holiday::kQingming: return qingming(year);
    case Holiday::kDragonBoat: return lunar_to_gregorian(year, 5, 5);
    case Holiday::kMidAutumn: return lunar_to_gregorian(year, 8, 15);
    case Holiday::kNationalDay: return civil_date(year, 10, 1);
    case Holiday::kLabourDayCn: return civil_date(year, 5, 1);
    case Holiday::kQixi: return lunar_to_gregorian(year, 7, 7);
    case Holiday::kDoubleNinth: return lunar_to_gregorian(year, 9, 9);
    case Holiday::kLaba: return lunar_to_gregorian(year, 12, 8);
    case Holiday::kWomensDay: return civil_date(year, 3, 8);
    case Holiday::kChildrensDay: return civil_date(year, 6, 1);
    case Holiday::kTeachersDay: return civil_date(year, 9, 10);
    case Holiday::kAshWednesday: return days_from(easter(year), -46);
    case Holiday::kShroveTuesday: return days_from(easter(year), -47);
    case Holiday::kPalmSunday: return days_from(easter(year), -7);
    case Holiday::kMaundyThursday: return days_from(easter(year), -3);
    case Holiday::kGoodFriday: return days_from(easter(year), -2);
    case Holiday::kHolySaturday: return days_from(easter(year), -1);
    case Holiday::kEasterMonday: return days_from(easter(year), 1);
    case Holiday::kAscension: return days_from(easter(year), 39);
    case Holiday::kPentecost: return days_from(easter(year), 49);
    case Holiday::kWhitMonday: return days_from(easter(year), 50);
    case Holiday::kTrinitySunday: return days_from(easter(year), 56);
    case Holiday::kCorpusChristi: return days_from(easter(year), 60);
    case Holiday::kMartinLutherKingDay: return nth_weekday(year, 1, 1, 3);
    case Holiday::kPresidentsDay: return nth_weekday(year, 2, 1, 3);
    case Holiday::kColumbusDay: return nth_weekday(year, 10, 1, 2);
    case Holiday::kBlackFriday: return days_from(usual_day(Holiday::kThanksgiving, year), 1);
    case Holiday::kCyberMonday: return days_from(usual_day(Holiday::kThanksgiving, year), 4);
    case Holiday::kEpiphany: return civil_date(year, 1, 6);
    case Holiday::kGroundhogDay: return civil_date(year, 2, 2);
    case Holiday::kStPatricksDay: return civil_date(year, 3, 17);
    case Holiday::kAprilFools: return civil_date(year, 4, 1);
    case Holiday::kEarthDay: return civil_date(year, 4, 22);
    case Holiday::kCincoDeMayo: return civil_date(year, 5, 5);
    case Holiday::kFlagDay: return civil_date(year, 6, 14);
    case Holiday::kJuneteenth: return civil_date(year, 6, 19);
    case Holiday::kAllSaints: return civil_date(year, 11, 1);
    case Holiday::kAllSouls: return civil_date(year, 11, 2);
    case Holiday::kVeteransDay: return civil_date(year, 11, 11);
    case Holiday::kBoxingDay: return civil_date(year, 12, 26);
    case Holiday::kArborDayCn: return civil_date(year, 3, 12);
    case Holiday::kYouthDayCn: return civil_date(year, 5, 4);
    case Holiday::kPartyDayCn: return civil_date(year, 7, 1);
    case Holiday::kArmyDayCn: return civil_date(year, 8, 1);
    case Holiday::kDragonHeadRaising: return lunar_to_gregorian(year, 2, 2);
    case Holiday::kGhostFestival: return lunar_to_gregorian(year, 7, 15);
    // The 23rd of the twelfth month (the northern custom's day) of the lunar
    // year that ends in this Gregorian year's spring.
    case Holiday::kLittleNewYear: return lunar_to_gregorian(year - 1, 12, 23);
    case Holiday::kColdFood: return days_from(qingming(year), -1);
    case Holiday::kHolyMonday: return days_from(easter(year), -6);
    case Holiday::kHolyTuesday: return days_from(easter(year), -5);
    case Holiday::kHolyWednesday: return days_from(easter(year), -4);
    case Holiday::kPassionSunday: return days_from(easter(year), -14);
    case Holiday::kLaetareSunday: return days_from(easter(year), -21);
    case Holiday::kLowSunday: return days_from(easter(year), 7);
    // The fourth Sunday before Christmas.
    case Holiday::kAdventSunday: {
      auto christmas = civil_date(year, 12, 25);
      if (!christmas) return std::nullopt;
      return weekday_on_or_after(*christmas - date::days(7), 0) - date::days(21);
    }
    case Holiday::kGivingTuesday: return days_from(usual_day(Holiday::kThanksgiving, year), 5);
    case Holiday::kSmallBusinessSaturday: return days_from(usual_day(Holiday::kThanksgiving, year), 2);
    // The Tuesday after the first Monday of November.
    case Holiday::kElectionDay: return days_from(nth_weekday(year, 11, 1, 1), 1);
    case Holiday::kPatriotsDay: return nth_weekday(year, 4, 1, 3);
    // The last Monday before May 25.
    case Holiday::kVictoriaDay: {
      auto may25 = civil_date(year, 5, 25);
      if (!may25) return std::nullopt;
      return weekday_on_or_after(*may25 - date::days(7), 1);
    }
    case Holiday::kArborDay: return nth_weekday(year, 4, 5, -1);
    case Holiday::kRemembranceSunday: return nth_weekday(year, 11, 0, 2);
    case Holiday::kCanadaDay: return civil_date(year, 7, 1);
    case Holiday::kBastilleDay: return civil_date(year, 7, 14);
    case Holiday::kAustraliaDay: return civil_date(year, 1, 26);
    case Holiday::kAnzacDay: return civil_date(year, 4, 25);
    case Holiday::kWaitangiDay: return civil_date(year, 2, 6);
    case Holiday::kOrthodoxChristmas: return civil_date(year, 1, 7);
    case Holiday::kCandlemas: return civil_date(year, 2, 2);
    case Holiday::kAssumption: return civil_date(year, 8, 15);
    case Holiday::kImmaculateConception: return civil_date(year, 12, 8);
    case Holiday::kTwelfthNight: return civil_date(year, 1, 5);
    case Holiday::kStNicholasDay: return civil_date(year, 12, 6);
    case Holiday::kMichaelmas: return civil_date(year, 9, 29);
    case Holiday::kStGeorgesDay: return civil_date(year, 4, 23);
    case Holiday::kStAndrewsDay: return civil_date(year, 11, 30);
    case Holiday::kStDavidsDay: return civil_date(year, 3, 1);
    case Holiday::kGuyFawkesNight: return civil_date(year, 11, 5);
    case Holiday::kPiDay: return civil_date(year, 3, 14);
    case Holiday::kSinglesDay: return civil_date(year, 11, 11);
    case Holiday::kDoubleTwelve: return civil_date(year, 12, 12);
    // Kwanzaa's first day.
    case Holiday::kKwanzaa: return civil_date(year, 12, 26);
    // America's tax filing day: April 15th, or the Monday after a weekend.
    case Holiday::kTaxDay: {
      auto d = civil_date(year, 4, 15);
      if (d && date::weekday(*d) == date::Saturday) return *d + date::days(2);
      if (d && date::weekday(*d) == date::Sunday) return *d + date::days(1);
      return d;
    }
    case Holiday::kWinterSolstice: return winter_solstice(year);
    case Holiday::kMexicanIndependenceDay: return civil_date(year, 9, 16);
    case Holiday::kIndianIndependenceDay: return civil_date(year, 8, 15);
    case Holiday::kPakistaniIndependenceDay: return civil_date(year, 8, 14);
    case Holiday::kIndonesianIndependenceDay: return civil_date(year, 8, 17);
    case Holiday::kPhilippineIndependenceDay: return civil_date(year, 6, 12);
    case Holiday::kBrazilianIndependenceDay: return civil_date(year, 9, 7);
    case Holiday::kUkrainianIndependenceDay: return civil_date(year, 8, 24);
    case Holiday::kCanadianThanksgiving: return nth_weekday(year, 10, 1, 2);
    case Holiday::kMayDay: return civil_date(year, 5, 1);
    case Holiday::kEarlyMayBankHoliday: return nth_weekday(year, 5, 1, 1);
    case Holiday::kSpringBankHoliday: return nth_weekday(year, 5, 1, -1);
    // England's and Wales's late summer bank holiday; Scotland keeps the
    // first Monday of August, which no zone tells apart.
    case Holiday::kSummerBankHoliday: return nth_weekday(year, 8, 1, -1);
    // The sovereign's birthday as most Australian states keep it.
    case Holiday::kKingsBirthday: return nth_weekday(year, 6, 1, 2);
    case Holiday::kMelbourneCup: return nth_weekday(year, 11, 2, 1);
    // Tasmania's Labour Day.
    case Holiday::kEightHoursDay: return nth_weekday(year, 3, 1, 2);
    case Holiday::kPeaceMemorialDay: return civil_date(year, 2, 28);
    case Holiday::kDoubleTenth: return civil_date(year, 10, 10);
  }
  return std::nullopt;
}

// A region's own day for a name: a fixed date, the n-th (-1 the last)
// weekday of a month, or days counted from Easter.
struct Custom {
  Holiday holiday;
  std::string_view country;
  std::string_view subdivision;  // empty: the whole country
  enum Kind : std::uint8_t { kFixed, kNth, kFromEaster } kind;
  int month = 0;
  int day = 0;  // the day of the month, the weekday (Sunday 0) or the days from Easter
  int n = 0;
};

// By holiday, the most particular rows first. Australia's states keep
// Labour Day and the King's Birthday apart; a zone of Australia that names
// no state (Lord Howe Island) keeps the capital's, which a zone does not
// tell from New South Wales's (Australia/Canberra is Sydney's zone).
// Queensland's days are those of its rule since 2016, Western Australia's
// King's Birthday the last Monday of September, where it is proclaimed in
// most years.
constexpr Custom kCustoms[] = {
    {Holiday::kLaborDay, "US", "", Custom::kNth, 9, 1, 1},
    {Holiday::kLaborDay, "CA", "", Custom::kNth, 9, 1, 1},
    {Holiday::kLaborDay, "AU", "VIC", Custom::kNth, 3, 1, 2},
    {Holiday::kLaborDay, "AU", "TAS", Custom::kNth, 3, 1, 2},
    {Holiday::kLaborDay, "AU", "WA", Custom::kNth, 3, 1, 1},
    {Holiday::kLaborDay, "AU", "QLD", Custom::kNth, 5, 1, 1},
    {Holiday::kLaborDay, "AU", "NT", Custom::kNth, 5, 1, 1},
    {Holiday::kLaborDay, "AU", "", Custom::kNth, 10, 1, 1},
    {Holiday::kLaborDay, "NZ", "", Custom::kNth, 10, 1, 4},
    // Where a Labour Day (or Workers' Day) is kept on the first of May.
    {Holiday::kLaborDay, "AR", "", Custom::kFixed, 5, 1},
    {Holiday::kLaborDay, "AW", "", Custom::kFixed, 5, 1},
    {Holiday::kLaborDay, "CL", "", Custom::kFixed, 5, 1},
    {Holiday::kLaborDay, "CO", "", Custom::kFixed, 5, 1},
    {Holiday::kLaborDay, "EG", "", Custom::kFixed, 5, 1},
    {Holiday::kLaborDay, "GR", "", Custom::kFixed, 5, 1},
    {Holiday::kLaborDay, "HK", "", Custom::kFixed, 5, 1},
    {Holiday::kLaborDay, "HN", "", Custom::kFixed, 5, 1},
    {Holiday::kLaborDay, "IN", "", Custom::kFixed, 5, 1},
    {Holiday::kLaborDay, "KE", "", Custom::kFixed, 5, 1},
    {Holiday::kLaborDay, "MX", "", Custom::kFixed, 5, 1},
    {Holiday::kLaborDay, "NG", "", Custom::kFixed, 5, 1},
    {Holiday::kLaborDay, "NI", "", Custom::kFixed, 5, 1},
    {Holiday::kLaborDay, "PE", "", Custom::kFixed, 5, 1},
    {Holiday::kLaborDay, "PY", "", Custom::kFixed, 5, 1},
    {Holiday::kLaborDay, "SG", "", Custom::kFixed, 5, 1},
    {Holiday::kLaborDay, "ZA", "", Custom::kFixed, 5, 1},
    {Holiday::kMothersDay, "GB", "", Custom::kFromEaster, 0, -21},
    {Holiday::kMothersDay, "IE", "", Custom::kFromEaster, 0, -21},
    {Holiday::kFathersDay, "AU", "", Custom::kNth, 9, 0, 1},
    {Holiday::kFathersDay, "NZ", "", Custom::kNth, 9, 0, 1},
    {Holiday::kThanksgiving, "CA", "", Custom::kNth, 10, 1, 2},
    {Holiday::kMayDay, "GB", "", Custom::kNth, 5, 1, 1},
    {Holiday::kMayDay, "IE", "", Custom::kNth, 5, 1, 1},
    {Holiday::kSummerBankHoliday, "IE", "", Custom::kNth, 8, 1, 1},
    {Holiday::kKingsBirthday, "AU", "QLD", Custom::kNth, 10, 1, 1},
    {Holiday::kKingsBirthday, "AU", "WA", Custom::kNth, 9, 1, -1},
    {Holiday::kKingsBirthday, "NZ", "", Custom::kNth, 6, 1, 1},
    {Holiday::kNationalDay, "TW", "", Custom::kFixed, 10, 10},
    {Holiday::kChildrensDay, "TW", "", Custom::kFixed, 4, 4},
    {Holiday::kTeachersDay, "TW", "", Custom::kFixed, 9, 28},
};

}  // namespace

std::optional<date::local_days> holiday_in_year(Holiday holiday, std::int64_t year, const Region& region) {
  if (region.known()) {
    for (const Custom& c : kCustoms) {
      if (c.holiday != holiday) continue;
      if (!region.is(c.country, c.subdivision)) continue;
      switch (c.kind) {
        case Custom::kFixed: return civil_date(year, c.month, c.day);
        case Custom::kNth: return nth_weekday(year, c.month, static_cast<unsigned>(c.day), c.n);
        case Custom::kFromEaster: return days_from(easter(year), c.day);
      }
    }
  }
  return usual_day(holiday, year);
}

}  // namespace vantorel::temporal::nl::place
