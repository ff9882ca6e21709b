# Sets wordnet_dir: the WordNet database folder (index.verb, verb.exc, ...)
# that the English word table (lexicon/) is made from. VANTOREL_WORDNET_DIR
# names it; otherwise the file list of Debian's wordnet-base is asked for
# it. With no readable database the configuration stops, naming the package
# and the option. Included by lexicon/CMakeLists.txt.
if(VANTOREL_WORDNET_DIR)
  set(wordnet_dir "${VANTOREL_WORDNET_DIR}")
else()
  execute_process(COMMAND dpkg -L wordnet-base OUTPUT_VARIABLE wordnet_files ERROR_QUIET RESULT_VARIABLE wordnet_rc)
  string(REGEX MATCH "[^\n]*/index\\.verb" wordnet_index "${wordnet_files}")
  if(wordnet_index)
    get_filename_component(wordnet_dir "${wordnet_index}" DIRECTORY)
  endif()
endif()
set(wordnet_files_needed index.verb index.noun index.adj index.adv verb.exc noun.exc data.noun data.verb)
foreach(f ${wordnet_files_needed})
  if(NOT wordnet_dir OR NOT EXISTS "${wordnet_dir}/${f}")
    message(FATAL_ERROR
      "No readable WordNet database for the English word table (got: '${wordnet_dir}', missing ${f}). "
      "Install the Debian package wordnet-base (scripts/install-deps does), "
      "or set VANTOREL_WORDNET_DIR to its folder.")
  endif()
endforeach()
