# Builds the report page as it is written out: the page skeleton IN with the
# style sheets (<link rel="stylesheet" href="x.css">) and scripts
# (<script src="x.js"></script>) it names written into it, so that the page is
# one file that needs nothing beside it but data.js. The page goes to HTML and,
# when OUT is given, as a byte array into the C++ source OUT, under the names
# SYMBOL and SYMBOLSize (SYMBOL defaults to kReportPage).
#   cmake -DIN=index.html -DHTML=page.html [-DPARTS="page.css;page.js"] [-DOUT=page_blob.cc]
#         [-DSYMBOL=kReportPage] -P embed_page.cmake
# PARTS, when given, must name exactly the files the skeleton links (they are
# the build's dependencies besides IN).
cmake_minimum_required(VERSION 3.25)
get_filename_component(dir ${IN} DIRECTORY)
file(READ ${IN} page)
set(linked "")

# Replaces each `pattern` tag of the page (its file name in the first group) by
# `open`, a line feed, the file's text and `close`.
function(inline_parts pattern open close)
  string(REGEX MATCHALL "${pattern}" tags "${page}")
  foreach(tag IN LISTS tags)
    string(REGEX REPLACE "${pattern}" "\\1" name "${tag}")
    if(name STREQUAL "data.js")
      continue()
    endif()
    if(NOT EXISTS ${dir}/${name})
      message(FATAL_ERROR "${IN} links ${name}, which is not beside it")
    endif()
    file(READ ${dir}/${name} text)
    string(TOLOWER "${text}" lower)
    string(FIND "${lower}" "${close}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "${name} holds \"${close}\" and cannot be written into the page")
    endif()
    string(REPLACE "${tag}" "${open}\n${text}${close}" page "${page}")
    list(APPEND linked ${name})
  endforeach()
  set(page "${page}" PARENT_SCOPE)
  set(linked "${linked}" PARENT_SCOPE)
endfunction()

inline_parts("<link rel=\"stylesheet\" href=\"([^\"]*)\">" "<style>" "</style>")
inline_parts("<script src=\"([^\"]*)\"></script>" "<script>" "</script>")

if(DEFINED PARTS)
  foreach(part IN LISTS PARTS)
    if(NOT part IN_LIST linked)
      message(FATAL_ERROR "${IN} does not link ${part}")
    endif()
  endforeach()
  foreach(name IN LISTS linked)
    if(NOT name IN_LIST PARTS)
      message(FATAL_ERROR "${IN} links ${name}, which is not among the page's parts")
    endif()
  endforeach()
endif()

file(WRITE ${HTML} "${page}")
if(DEFINED OUT)
  if(NOT DEFINED SYMBOL)
    set(SYMBOL kReportPage)
  endif()
  file(READ ${HTML} hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  file(WRITE ${OUT} "// Generated from ${IN} with its style sheet and scripts.\n#include <cstddef>\nnamespace pelorin {\nextern const unsigned char ${SYMBOL}[] = {${bytes}0};\nextern const std::size_t ${SYMBOL}Size = ${size};\n}\n")
endif()
