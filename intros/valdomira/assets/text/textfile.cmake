# Turns one of the intro's texts into what the program reads: every line break becomes a carriage
# return and line feed pair, and the trailing line break of the file is dropped.
#   cmake -DIN=tekst.txt -DOUT=tekst -P textfile.cmake                        the bytes themselves
#   cmake -DIN=scroll.txt -DOUT=scroll.cpp -DSYMBOL=name -P textfile.cmake    a C++ array of them, NUL-terminated
if(NOT DEFINED IN OR NOT DEFINED OUT)
  message(FATAL_ERROR "textfile.cmake needs -DIN=... and -DOUT=...")
endif()
file(READ "${IN}" text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REGEX REPLACE "\n+$" "" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
if(NOT DEFINED SYMBOL)
  file(WRITE "${OUT}" "${text}")
  return()
endif()
file(WRITE "${OUT}.bytes" "${text}")
file(READ "${OUT}.bytes" hex HEX)
file(REMOVE "${OUT}.bytes")
string(REGEX MATCHALL ".." pairs "${hex}")
list(FILTER pairs INCLUDE REGEX "^[89a-f]")
if(pairs)
  message(FATAL_ERROR "${IN}: only ASCII text can be built in")
endif()
string(LENGTH "${hex}" digits)
math(EXPR length "${digits} / 2")
string(REGEX REPLACE "(..)" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n    " bytes "${bytes}")
get_filename_component(source "${IN}" NAME)
file(WRITE "${OUT}" "// The bytes of ${source}, made by textfile.cmake at build time: ${length} bytes and a NUL.\n"
  "extern const char ${SYMBOL}[];\n"
  "const char ${SYMBOL}[] = {\n    ${bytes}0x00};\n")
