# Read into FreeType's own project (CMAKE_PROJECT_INCLUDE) by scripts/deps.sh when a build brings
# a configuration of its own, the folder KORVEX_FREETYPE_CONFIG: FreeType then registers the
# modules that its modules.h lists (FT_USE_MODULE lines, in place of config/ftmodule.h), so a
# static link keeps only their code, and takes its options.h, when there is one, for
# config/ftoption.h (which options.h includes, to change some of its settings after it).
if(KORVEX_FREETYPE_CONFIG)
  add_compile_definitions("FT_CONFIG_MODULES_H=\"${KORVEX_FREETYPE_CONFIG}/modules.h\"")
  if(EXISTS ${KORVEX_FREETYPE_CONFIG}/options.h)
    add_compile_definitions("FT_CONFIG_OPTIONS_H=\"${KORVEX_FREETYPE_CONFIG}/options.h\"")
  endif()
endif()
