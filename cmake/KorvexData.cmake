# The programs that make an intro's data, and the song an intro builds in.
#
# The data is made on the build machine: by this build's own toolbox and song compiler, or on a
# cross build by those of a native build folder (KORVEX_HOST_BUILD), since a cross-built program
# does not run here. KORVEX_DATA_TOOLBOX and KORVEX_DATA_SONGC name them for custom commands.
set(KORVEX_HOST_BUILD "" CACHE PATH "A native build folder whose tools make a cross build's data")
if(CMAKE_CROSSCOMPILING)
  if(NOT IS_ABSOLUTE "${KORVEX_HOST_BUILD}" OR NOT EXISTS ${KORVEX_HOST_BUILD}/CMakeCache.txt)
    message(FATAL_ERROR "A cross build needs -DKORVEX_HOST_BUILD=/absolute/path of a native build folder "
                        "(its tools make the data; make windows sets it)")
  endif()
  set(KORVEX_DATA_TOOLBOX ${KORVEX_HOST_BUILD}/tools/korvex)
  set(KORVEX_DATA_SONGC ${KORVEX_HOST_BUILD}/tools/songc/korvex_songc)
  foreach(tool ${KORVEX_DATA_TOOLBOX} ${KORVEX_DATA_SONGC})
    if(NOT EXISTS ${tool})
      message(FATAL_ERROR "${tool} is missing: build it first (cmake --build ${KORVEX_HOST_BUILD} --target "
                          "korvex korvex_songc)")
    endif()
  endforeach()
else()
  set(KORVEX_DATA_TOOLBOX korvex)
  set(KORVEX_DATA_SONGC korvex_songc)
endif()

# korvex_embed_song(TARGET IMAGE): builds the module image IMAGE (an .mxm, as `korvex xm2mxm`
# writes it) into TARGET as its built-in song, the builtinModule that soundInit plays at start-up
# (sound/builtin.h). A program links exactly one such song.
function(korvex_embed_song target image)
  get_filename_component(image ${image} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_BINARY_DIR})
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${target}_builtin_song.cpp)
  add_custom_command(
    OUTPUT ${source}
    COMMAND ${KORVEX_DATA_SONGC} embed ${image} ${source}
    DEPENDS ${KORVEX_DATA_SONGC} ${image}
    COMMENT "Embedding the module image into ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${source})
endfunction()
