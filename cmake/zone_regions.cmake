# Sets zone_tab, tzdata_zi and iso3166_2: the inputs of the region table the
# date parser embeds (temporal/nl/place/regiongen). VANTOREL_ZONEINFO_DIR
# names the directory holding tzdata's zone.tab and tzdata.zi (default: the
# one Debian's tzdata installs), VANTOREL_ISO3166_2 iso-codes'
# iso_3166-2.json. Without them the configuration stops, naming the
# packages. Included by temporal/CMakeLists.txt; its test runs it alone in
# script mode (cmake -DVANTOREL_ZONEINFO_DIR=... -P cmake/zone_regions.cmake).
if(NOT VANTOREL_ZONEINFO_DIR)
  set(VANTOREL_ZONEINFO_DIR /usr/share/zoneinfo)
endif()
if(NOT VANTOREL_ISO3166_2)
  set(VANTOREL_ISO3166_2 /usr/share/iso-codes/json/iso_3166-2.json)
endif()
set(zone_tab "${VANTOREL_ZONEINFO_DIR}/zone.tab")
set(tzdata_zi "${VANTOREL_ZONEINFO_DIR}/tzdata.zi")
set(iso3166_2 "${VANTOREL_ISO3166_2}")
foreach(input zone_tab tzdata_zi iso3166_2)
  if(NOT EXISTS "${${input}}" OR IS_DIRECTORY "${${input}}")
    message(FATAL_ERROR
      "No readable ${${input}} for the date parser's region table. "
      "Install the Debian packages tzdata and iso-codes (scripts/install-deps does), "
      "or set VANTOREL_ZONEINFO_DIR to a directory holding zone.tab and tzdata.zi "
      "and VANTOREL_ISO3166_2 to iso-codes' iso_3166-2.json.")
  endif()
endforeach()
