# cmake -DTABLE=<components.inc> -DOUTPUT=<header> -P declared-headers.cmake
# Writes the header that includes every header named by a VT_HEADER row of
# the component table, in the rows' order: the table's own rows, then those
# of the family files it includes (vorn_tessary/component/components/*.inc), in
# the order it includes them. The family binding files include it, so a new
# component's header reaches them from its declaration. The file is
# rewritten only when its text changes.
string(REGEX REPLACE "vorn_tessary/component/components\\.inc$" "" root "${TABLE}")
file(STRINGS ${TABLE} included REGEX "^#include \"vorn_tessary/component/components/[^\"]+\"")
set(tables ${TABLE})
foreach(line ${included})
  string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" path "${line}")
  list(APPEND tables ${root}${path})
endforeach()
set(text "// Made by cmake/declared-headers.cmake from the VT_HEADER rows of the\n// component table (vorn_tessary/component/components.inc); do not edit.\n#pragma once\n")
foreach(table ${tables})
  file(STRINGS ${table} rows REGEX "^[ \t]*VT_HEADER[ \t]*\\(")
  foreach(row ${rows})
    if(NOT row MATCHES "^[ \t]*VT_HEADER[ \t]*\\([ \t]*[A-Za-z_][A-Za-z0-9_]*[ \t]*,[ \t]*\"([^\"]+)\"[ \t]*\\)")
      message(FATAL_ERROR "${table}: a VT_HEADER row must be VT_HEADER(class, \"path\") on one line: ${row}")
    endif()
    string(APPEND text "#include \"${CMAKE_MATCH_1}\"\n")
  endforeach()
endforeach()
set(old "")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUTPUT} "${text}")
endif()
