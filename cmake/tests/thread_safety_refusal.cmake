# The clang tree's locking check works: a member guarded by a base::Mutex
# read with its lock compiles, read without it does not.
# cmake -DCXX=<clang++> -DFLAGS=<flags> -DSOURCE_DIR=<repo> -P thread_safety_refusal.cmake
separate_arguments(flags UNIX_COMMAND "${FLAGS}")
set(compile "${CXX}" ${flags} -std=c++2b -Wthread-safety -Werror -fsyntax-only -I "${SOURCE_DIR}"
            "${SOURCE_DIR}/cmake/tests/thread_safety_refusal.cc")
execute_process(COMMAND ${compile} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the read under its lock does not compile:\n${out}${err}")
endif()
execute_process(COMMAND ${compile} -DVANTOREL_READ_WITHOUT_LOCK RESULT_VARIABLE status OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
if(status EQUAL 0)
  message(FATAL_ERROR "the read without its lock compiles")
endif()
string(FIND "${out}${err}" "requires holding mutex" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the read without its lock fails for another reason:\n${out}${err}")
endif()
