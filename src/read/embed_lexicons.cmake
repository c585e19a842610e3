# Writes OUT: one C++ function per lexicon file returning its text. FILES
# lists the files, separated by |.
# Function names: the file name without extension, as an identifier.
set(_code "// Generated from data files by embed_lexicons.cmake; do not edit.\n#include \"lexicon_text.h\"\n\nnamespace idchar {\nnamespace read {\n")
string(REPLACE "|" ";" _files "${FILES}")
foreach(_file ${_files})
  get_filename_component(_name ${_file} NAME_WE)
  string(MAKE_C_IDENTIFIER ${_name} _id)
  file(READ ${_file} _text)
  # Long texts become several raw literals (compilers promise only 64 KiB
  # per literal), cut at line ends so no character is split.
  set(_parts "")
  string(LENGTH "${_text}" _len)
  while(_len GREATER 0)
    string(SUBSTRING "${_text}" 0 30000 _chunk)
    string(LENGTH "${_chunk}" _take)
    if(_take LESS _len)
      string(FIND "${_chunk}" "\n" _nl REVERSE)
      math(EXPR _take "${_nl} + 1")
      string(SUBSTRING "${_text}" 0 ${_take} _chunk)
    endif()
    string(APPEND _parts "R\"idchar(${_chunk})idchar\"\n")
    string(SUBSTRING "${_text}" ${_take} -1 _text)
    string(LENGTH "${_text}" _len)
  endwhile()
  string(APPEND _code "const char* LexiconText_${_id}() {\n  return\n${_parts};\n}\n")
endforeach()
string(APPEND _code "\n}  // namespace read\n}  // namespace idchar\n")
file(WRITE ${OUT} "${_code}")
