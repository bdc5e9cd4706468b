# cmake -DTABLE=<components.inc> -DOUTPUT=<header> -P declared-headers.cmake
# Writes the header that includes every header named by a VT_HEADER row of
# the component table, in the rows' order; the family binding files include
# it, so a new component's header reaches them from its declaration. The
# file is rewritten only when its text changes.
file(STRINGS ${TABLE} rows REGEX "^[ \t]*VT_HEADER[ \t]*\\(")
set(text "// Made by cmake/declared-headers.cmake from the VT_HEADER rows of\n// vorn_tessary/utils/components.inc; do not edit.\n#pragma once\n")
foreach(row ${rows})
  if(NOT row MATCHES "^[ \t]*VT_HEADER[ \t]*\\([ \t]*[A-Za-z_][A-Za-z0-9_]*[ \t]*,[ \t]*\"([^\"]+)\"[ \t]*\\)")
    message(FATAL_ERROR "${TABLE}: a VT_HEADER row must be VT_HEADER(class, \"path\") on one line: ${row}")
  endif()
  string(APPEND text "#include \"${CMAKE_MATCH_1}\"\n")
endforeach()
set(old "")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUTPUT} "${text}")
endif()
