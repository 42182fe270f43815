# Turns the report page into a byte array so that it is written out unchanged.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUT} "// Generated from src/report/page/index.html.\n#include <cstddef>\nnamespace pelorin {\nextern const unsigned char kReportPage[] = {${bytes}0};\nextern const std::size_t kReportPageSize = ${size};\n}\n")
