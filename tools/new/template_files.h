// The files of the project template that `korvex new` writes, built into the toolbox from
// tools/new/template/. Their text holds @NAME@ and other words that the command fills in.
#pragma once

#include <vector>

namespace korvex::tool {

struct TemplateFile {
    const char* name;   // the file's name in template/
    const char* text;
};

const std::vector<TemplateFile>& templateFiles();

}   // namespace korvex::tool
