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

# english_spelling_dic: the English spelling dictionary's word list, whose
# affix flags tell which verbs take no -ed (their past is their base:
# "burst", "hurt"). VANTOREL_ENGLISH_DIC names it; otherwise Debian's
# hunspell-en-us is asked for it.
if(VANTOREL_ENGLISH_DIC)
  set(english_spelling_dic "${VANTOREL_ENGLISH_DIC}")
else()
  execute_process(COMMAND dpkg -L hunspell-en-us OUTPUT_VARIABLE hunspell_files ERROR_QUIET)
  string(REGEX MATCH "[^\n]*/en_US\\.dic" english_spelling_dic "${hunspell_files}")
endif()
if(NOT english_spelling_dic OR NOT EXISTS "${english_spelling_dic}")
  message(FATAL_ERROR
    "No English spelling dictionary for the English word table (got: '${english_spelling_dic}'). "
    "Install the Debian package hunspell-en-us (scripts/install-deps does), "
    "or set VANTOREL_ENGLISH_DIC to its en_US.dic.")
endif()
