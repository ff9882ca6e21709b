# The dictionary lookup of the configuration, given a dictionary that does
# not exist: it must fail, naming the Debian package and the option.
# cmake -DSOURCE_DIR=<repo> -DWORK_DIR=<scratch dir> -P jieba_dict_missing.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(COMMAND "${CMAKE_COMMAND}" "-DVANTOREL_JIEBA_DICT=${WORK_DIR}/missing/dict.txt"
                        -P "${SOURCE_DIR}/cmake/jieba_dict.cmake"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(all "${out}${err}")
if(status EQUAL 0)
  message(FATAL_ERROR "the lookup went on without a dictionary:\n${all}")
endif()
foreach(word python3-jieba VANTOREL_JIEBA_DICT)
  string(FIND "${all}" "${word}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the refusal does not name ${word}:\n${all}")
  endif()
endforeach()
