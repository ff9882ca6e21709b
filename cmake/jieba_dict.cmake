# Sets jieba_dict: the Chinese word dictionary (a jieba dict.txt) that the
# Chinese word table (lexicon/) is made from. VANTOREL_JIEBA_DICT names it;
# otherwise the file list of Debian's python3-jieba is asked for it. With no
# readable dictionary the configuration stops, naming the package and the
# option. Included by lexicon/CMakeLists.txt; its test runs it alone in script
# mode (cmake -DVANTOREL_JIEBA_DICT=... -P cmake/jieba_dict.cmake).
if(VANTOREL_JIEBA_DICT)
  set(jieba_dict "${VANTOREL_JIEBA_DICT}")
else()
  execute_process(COMMAND dpkg -L python3-jieba OUTPUT_VARIABLE jieba_files ERROR_QUIET RESULT_VARIABLE jieba_rc)
  string(REGEX MATCH "[^\n]*/jieba/dict\\.txt" jieba_dict "${jieba_files}")
endif()
if(NOT jieba_dict OR NOT EXISTS "${jieba_dict}" OR IS_DIRECTORY "${jieba_dict}")
  message(FATAL_ERROR
    "No readable Chinese word dictionary for the Chinese word table (got: '${jieba_dict}'). "
    "Install the Debian package python3-jieba (scripts/install-deps does), "
    "or set VANTOREL_JIEBA_DICT to its jieba/dict.txt.")
endif()
