# Puts each page together and writes it twice: as a file into PAGES_OUT (what the tests load)
# and, in OUT, as a byte array of a C++ file that looks it up by file name.
#
# A page (pages/<name>.html) is markup in which a line holding only
#   <!-- part: <path under pages/> -->
# stands for that file: its style, its strings or a piece of its one script. The line goes, the
# file comes in its place, every line of it indented as the mark is, so that the page reads as
# if written whole. Parts hold no marks of their own. A part named generated/<file> is one the
# build made, in GENERATED.
#
# The text is never split into a CMake list: the pages are full of ';', which lists split on.

function(assemble_page template out_var)
  get_filename_component(pages_root ${template} DIRECTORY)
  file(READ ${template} page)
  string(REGEX MATCHALL "[^\n]*<!-- part: [^\n]*\n" marks "${page}")
  foreach(mark IN LISTS marks)
    if(NOT mark MATCHES "^[ ]*<!-- part: [^ \n]+ -->\n$")
      message(FATAL_ERROR "${template}: a part mark must be a line of its own: ${mark}")
    endif()
    string(REGEX REPLACE "^([ ]*)<!-- part: ([^ \n]+) -->\n$" "\\1" indent "${mark}")
    string(REGEX REPLACE "^([ ]*)<!-- part: ([^ \n]+) -->\n$" "\\2" part_name "${mark}")
    if(part_name MATCHES "^generated/(.*)$")
      set(part_file ${GENERATED}/${CMAKE_MATCH_1})
    else()
      set(part_file ${pages_root}/${part_name})
    endif()
    if(NOT EXISTS ${part_file})
      message(FATAL_ERROR "${template} names a part that is not there: ${part_name}")
    endif()
    file(READ ${part_file} part)
    if(NOT part MATCHES "\n$")
      message(FATAL_ERROR "${part_file} must end with a line break")
    endif()
    if(NOT indent STREQUAL "")
      # Blank lines stay empty. The first line is done apart: a regular expression's "^" can
      # match again after each replacement.
      string(REGEX REPLACE "\n([^\n])" "\n${indent}\\1" part "${part}")
      if(NOT part MATCHES "^\n")
        set(part "${indent}${part}")
      endif()
    endif()
    string(REPLACE "${mark}" "${part}" page "${page}")
  endforeach()
  if(page MATCHES "<!-- part:")
    message(FATAL_ERROR "${template}: a part mark without a line break after it, or one inside a part")
  endif()
  set(${out_var} "${page}" PARENT_SCOPE)
endfunction()

file(MAKE_DIRECTORY ${PAGES_OUT})
set(body "#include \"server/pages.h\"\n\nnamespace dropvane {\nnamespace {\n")
set(table "")
set(index 0)
foreach(template IN LISTS PAGES)
  get_filename_component(name ${template} NAME)
  assemble_page(${template} page)
  file(WRITE ${PAGES_OUT}/${name}.tmp "${page}")
  file(COPY_FILE ${PAGES_OUT}/${name}.tmp ${PAGES_OUT}/${name} ONLY_IF_DIFFERENT)
  file(REMOVE ${PAGES_OUT}/${name}.tmp)
  file(READ ${PAGES_OUT}/${name} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND body "const char page_${index}[] = {${bytes} 0};\n")
  string(APPEND table "    if (name == \"${name}\") return {page_${index}, ${size}};\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND body "}  // namespace\n\nstd::string_view embedded_page(std::string_view name) {\n    (void)name;\n${table}    return {};\n}\n\n}  // namespace dropvane\n")
file(WRITE ${OUT}.tmp "${body}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
