# Writes OUT, a C++ source holding the template's files (the files FILES, beside this script in
# template/) as raw strings, for `korvex new`.
#   cmake -DOUT=template_files.cpp -DFILES="a;b" -P embed_template.cmake
set(text "// The project template of `korvex new`, from tools/new/template/ by the build; do not edit.\n")
string(APPEND text "#include \"new/template_files.h\"\n\nnamespace korvex::tool {\n\n")
string(APPEND text "const std::vector<TemplateFile>& templateFiles()\n{\n    static const std::vector<TemplateFile> files = {\n")
foreach(file ${FILES})
  file(READ ${CMAKE_CURRENT_LIST_DIR}/template/${file} content)
  if(content MATCHES "\\)korvex_template\"")
    message(FATAL_ERROR "template/${file} holds the raw string's end marker")
  endif()
  string(APPEND text "        {\"${file}\", R\"korvex_template(${content})korvex_template\"},\n")
endforeach()
string(APPEND text "    };\n    return files;\n}\n\n}   // namespace korvex::tool\n")
file(WRITE ${OUT}.new "${text}")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
