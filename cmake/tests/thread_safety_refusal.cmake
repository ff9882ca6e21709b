# The clang tree's locking check works: each lock held where the code says
# compiles; a guarded member read without its lock, and the configuration's
# modify lock taken twice, do not.
# cmake -DCXX=<clang++> -DFLAGS=<flags> -DSOURCE_DIR=<repo> -P thread_safety_refusal.cmake
separate_arguments(flags UNIX_COMMAND "${FLAGS}")
set(compile "${CXX}" ${flags} -std=c++2b -Wthread-safety -Werror -fsyntax-only -I "${SOURCE_DIR}"
            "${SOURCE_DIR}/cmake/tests/thread_safety_refusal.cc")
execute_process(COMMAND ${compile} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the locks held where they must be do not compile:\n${out}${err}")
endif()
# Each refused case, and the words of the analysis that refuses it.
foreach(case "READ_WITHOUT_LOCK|requires holding mutex" "TIMED_READ_WITHOUT_LOCK|requires holding mutex"
             "MODIFY_GUARD_TWICE|that is already held")
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 name)
  list(GET parts 1 words)
  execute_process(COMMAND ${compile} -DVANTOREL_REFUSED_${name} RESULT_VARIABLE status OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  if(status EQUAL 0)
    message(FATAL_ERROR "${name} compiles")
  endif()
  string(FIND "${out}${err}" "${words}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${name} fails for another reason:\n${out}${err}")
  endif()
endforeach()
