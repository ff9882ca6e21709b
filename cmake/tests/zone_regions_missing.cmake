# The region table's inputs lookup of the configuration, given a directory
# without tzdata's files: it must fail, naming the Debian packages and the
# options. cmake -DSOURCE_DIR=<repo> -DWORK_DIR=<scratch dir> -P zone_regions_missing.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(COMMAND "${CMAKE_COMMAND}" "-DVANTOREL_ZONEINFO_DIR=${WORK_DIR}/missing"
                        -P "${SOURCE_DIR}/cmake/zone_regions.cmake"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(all "${out}${err}")
if(status EQUAL 0)
  message(FATAL_ERROR "the lookup went on without the zone table:\n${all}")
endif()
foreach(word tzdata iso-codes VANTOREL_ZONEINFO_DIR VANTOREL_ISO3166_2)
  string(FIND "${all}" "${word}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the refusal does not name ${word}:\n${all}")
  endif()
endforeach()
