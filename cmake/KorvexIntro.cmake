# korvex_add_intro: one intro program from its sources, its data packed into its archive and its
# song built in. The same file serves a source tree (included by Korvex's own CMakeLists.txt, so it
# works after add_subdirectory or FetchContent) and an install (included by KorvexConfig.cmake after
# find_package(Korvex)).
#
#   korvex_add_intro(NAME
#     SOURCES file.cpp...             the intro: the four hooks of host/intro.h and what they draw
#     [DATA file-or-folder...]        packed into the archive with `korvex pack`; a folder gives its
#                                     files (not its subfolders), each entry named by its file name
#     [ARCHIVE name.pak]              the archive's name, beside the program (default NAME.pak)
#     [KEY key]                       the key the archive is scrambled with
#     [SONG song.song|song.xm|song.mxm]  the built-in song: song notation (compiled by the song
#                                     compiler, then `korvex xm2mxm`), an Extended Module, or a
#                                     module image; without one, a short tone plays
#     [CAPTURE_SECONDS n] [CAPTURE_FPS n])   what the capture target records (60 s at 60 fps)
#
# It makes the executable NAME in the calling folder's build folder with the archive beside it, the
# program knowing the archive's name as KORVEX_INTRO_ARCHIVE ("NAME.pak"), and the targets NAME_run
# (starts it) and NAME_capture (records NAME.mkv headless, through ffmpeg). Built for Windows on a
# source tree, NAME_zip packs the program and its archive into NAME-win64.zip; built for the web on
# a source tree, the program and its page are the site in KORVEX_SITE_DIR (korvex_web_site).
include_guard(GLOBAL)

# The command that runs one of Korvex's programs at build time and what a custom command depends on
# for it: the tree's own target, an installed program, or in a cross build a native build's program
# (KORVEX_HOST_BUILD), since a program built for another system does not run here.
function(_korvex_build_tool name hostPath outCommand outDepends)
  if(CMAKE_CROSSCOMPILING)
    set(path ${KORVEX_HOST_BUILD}/${hostPath})
    if(NOT EXISTS ${path})
      message(FATAL_ERROR "${path} is missing: a cross build makes its data with a native build's tools "
                          "(-DKORVEX_HOST_BUILD=/absolute/path of one that built them)")
    endif()
    set(${outCommand} ${path} PARENT_SCOPE)
    set(${outDepends} ${path} PARENT_SCOPE)
    return()
  endif()
  # A target of this build by its name, so that it is built first; an installed one by its file.
  get_target_property(real Korvex::${name} ALIASED_TARGET)
  if(real)
    set(${outCommand} ${real} PARENT_SCOPE)
    set(${outDepends} ${real} PARENT_SCOPE)
  else()
    set(${outCommand} $<TARGET_FILE:Korvex::${name}> PARENT_SCOPE)
    set(${outDepends} $<TARGET_FILE:Korvex::${name}> PARENT_SCOPE)
  endif()
endfunction()

# The song built into the program NAME as builtinModule.
function(_korvex_intro_song name song)
  get_filename_component(song ${song} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  get_filename_component(base ${song} NAME_WE)
  get_filename_component(ext ${song} LAST_EXT)
  string(TOLOWER "${ext}" ext)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name}_song)
  _korvex_build_tool(korvex tools/korvex toolbox toolboxDepends)
  _korvex_build_tool(songc tools/songc/korvex_songc songc songcDepends)
  set(xm ${dir}/${base}.xm)
  set(image ${dir}/${base}.mxm)
  if(ext STREQUAL ".song")
    add_custom_command(OUTPUT ${xm}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND ${songc} xm ${song} ${xm}
      DEPENDS ${song} ${songcDepends}
      COMMENT "Compiling ${base}.song into ${base}.xm" VERBATIM)
  elseif(ext STREQUAL ".xm")
    set(xm ${song})
  elseif(ext STREQUAL ".mxm")
    set(image ${song})
  else()
    message(FATAL_ERROR "korvex_add_intro(${name}): SONG takes a .song, .xm or .mxm file, not ${song}")
  endif()
  if(NOT ext STREQUAL ".mxm")
    add_custom_command(OUTPUT ${image}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND ${toolbox} xm2mxm --force ${xm} ${image}
      DEPENDS ${xm} ${toolboxDepends}
      COMMENT "Converting ${base}.xm into the module image" VERBATIM)
  endif()
  # korvex_embed_song (KorvexData.cmake) runs the song compiler this scope names.
  set(KORVEX_DATA_SONGC ${songc})
  korvex_embed_song(${name} ${image})
endfunction()

function(korvex_add_intro name)
  cmake_parse_arguments(I "" "ARCHIVE;KEY;SONG;CAPTURE_SECONDS;CAPTURE_FPS" "SOURCES;DATA" ${ARGN})
  if(I_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "korvex_add_intro(${name}): unknown arguments ${I_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT I_SOURCES)
    message(FATAL_ERROR "korvex_add_intro(${name}): give its SOURCES")
  endif()
  if(NOT I_ARCHIVE)
    set(I_ARCHIVE ${name}.pak)
  endif()
  if(NOT I_CAPTURE_SECONDS)
    set(I_CAPTURE_SECONDS 60)
  endif()
  if(NOT I_CAPTURE_FPS)
    set(I_CAPTURE_FPS 60)
  endif()

  add_executable(${name} ${I_SOURCES})
  target_link_libraries(${name} PRIVATE Korvex::framework)
  target_compile_definitions(${name} PRIVATE KORVEX_INTRO_ARCHIVE="${I_ARCHIVE}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  if(I_SONG)
    _korvex_intro_song(${name} ${I_SONG})
  else()
    target_link_libraries(${name} PRIVATE Korvex::song_placeholder)
  endif()

  # The data: every file named, and the files of every folder named (found again at each build,
  # so a file added to the folder is packed without configuring by hand).
  set(files "")
  set(archive "")
  foreach(item ${I_DATA})
    get_filename_component(item ${item} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    if(IS_DIRECTORY ${item})
      file(GLOB found CONFIGURE_DEPENDS LIST_DIRECTORIES false ${item}/*)
      list(SORT found)
      list(APPEND files ${found})
    elseif(EXISTS ${item})
      list(APPEND files ${item})
    else()
      message(FATAL_ERROR "korvex_add_intro(${name}): DATA ${item} does not exist")
    endif()
  endforeach()
  if(files)
    _korvex_build_tool(korvex tools/korvex toolbox toolboxDepends)
    set(archive ${CMAKE_CURRENT_BINARY_DIR}/${I_ARCHIVE})
    set(key "")
    if(DEFINED I_KEY)
      set(key --key ${I_KEY})
    endif()
    add_custom_command(OUTPUT ${archive}
      COMMAND ${toolbox} pack --force ${key} ${archive} ${files}
      DEPENDS ${files} ${toolboxDepends}
      COMMENT "Packing ${I_ARCHIVE}" VERBATIM)
    add_custom_target(${name}_data ALL DEPENDS ${archive})
    add_dependencies(${name} ${name}_data)
  endif()

  if(EMSCRIPTEN)
    korvex_web_site(${name} ${name} "${archive}")
    return()   # a page is started by its browser
  endif()

  add_custom_target(${name}_run
    COMMAND ${name}
    DEPENDS ${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    COMMENT "Running ${name} (Escape ends it)" USES_TERMINAL VERBATIM)
  set(video ${CMAKE_CURRENT_BINARY_DIR}/${name}.mkv)
  add_custom_target(${name}_capture
    COMMAND ${CMAKE_COMMAND} -E rm -f ${video}
    COMMAND ${name} --capture ${video} --seconds ${I_CAPTURE_SECONDS} --fps ${I_CAPTURE_FPS}
    DEPENDS ${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    COMMENT "Capturing ${I_CAPTURE_SECONDS} s of ${name} into ${video}" USES_TERMINAL VERBATIM)

  if(WIN32)
    # Korvex's build settings hold in its own folders only: the program gets the UTF-8 manifest
    # and a static link (no DLL beyond Windows' own) here.
    if(COMMAND korvex_windows_manifest)
      korvex_windows_manifest(${name})
    endif()
    target_link_options(${name} PRIVATE -static -static-libgcc -static-libstdc++)
    korvex_windows_zip(${name} ${name} "${archive}")
  endif()
endfunction()
