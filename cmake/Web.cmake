# The web build (Emscripten): the intro alone, as a page. Its data is made by the tools of a Linux
# build folder (KORVEX_HOST_BUILD, cmake/KorvexData.cmake: the archive and the embedded song, so no
# WebAssembly runs at build time), FreeType comes from KORVEX_DEPS_PREFIX (scripts/deps.sh; the page
# writes no PNG pictures, so it links no libpng or zlib), and the site it writes into
# KORVEX_SITE_DIR is exactly what to publish: index.html, INTRO.js, INTRO.worker.js, INTRO.wasm,
# ring-worklet.js, isolation-worker.js and the intro's archive (korvex_web_site, for the intro
# KORVEX_INTRO or one made with korvex_add_intro).
#
# The host's threads are real threads (Web Workers over shared memory); the program's main runs on
# a worker of its own, so it may block and sleep as on a desktop, and the page's thread only draws,
# listens to keys and feeds the audio worklet. Shared memory needs a cross-origin isolated page:
# the server sends Cross-Origin-Opener-Policy: same-origin and Cross-Origin-Embedder-Policy:
# require-corp (scripts/web-serve.py does), or, where it cannot, the page's service worker
# (isolation-worker.js) adds them to the site's own files.

foreach(var KORVEX_HOST_BUILD KORVEX_DEPS_PREFIX KORVEX_SITE_DIR)
  if(NOT ${var})
    message(FATAL_ERROR "the web build needs -D${var}=... (make web sets it)")
  endif()
endforeach()
get_filename_component(KORVEX_HOST_BUILD ${KORVEX_HOST_BUILD} ABSOLUTE)

# Every object shares the threads' memory (the deps are built with -pthread too).
add_compile_options(-pthread)
add_link_options(-pthread)
find_package(Threads REQUIRED)

# The libraries the deps script built, under the names the subsystems link.
add_library(PkgConfig::FREETYPE INTERFACE IMPORTED)
target_include_directories(PkgConfig::FREETYPE INTERFACE ${KORVEX_DEPS_PREFIX}/include/freetype2)
target_link_libraries(PkgConfig::FREETYPE INTERFACE ${KORVEX_DEPS_PREFIX}/lib/libfreetype.a)

foreach(folder ${KORVEX_LIBRARY_FOLDERS})
  add_subdirectory(${folder})
endforeach()

# korvex_web_site(TARGET TITLE ARCHIVE): the program TARGET as the site in KORVEX_SITE_DIR: the
# page made for it (its title, program, log and archive names), the worklet and the service worker,
# and ARCHIVE (a path, or empty) copied beside it. One program per web build: the page's file
# system holds it as /TARGET, the name the platform layer is built with.
function(korvex_web_site target title archive)
  target_compile_definitions(korvex_platform PRIVATE KORVEX_WEB_PROGRAM="/${target}")
  set(INTRO_NAME ${target})
  set(INTRO_TITLE ${title})
  set(INTRO_ARCHIVE "")
  set(siteOutputs ${KORVEX_SITE_DIR}/index.html)
  if(archive)
    # Copied after the program, whose own folder makes the archive (a file made in another folder
    # is known here only through its target).
    get_filename_component(INTRO_ARCHIVE ${archive} NAME)
    add_custom_target(web_archive ALL
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${archive} ${KORVEX_SITE_DIR}/${INTRO_ARCHIVE}
      VERBATIM)
  endif()
  configure_file(${KORVEX_WEB_SOURCES}/index.html ${KORVEX_SITE_DIR}/index.html @ONLY)
  foreach(file ring-worklet.js isolation-worker.js)
    add_custom_command(OUTPUT ${KORVEX_SITE_DIR}/${file}
      COMMAND ${CMAKE_COMMAND} -E copy ${KORVEX_WEB_SOURCES}/${file} ${KORVEX_SITE_DIR}/${file}
      DEPENDS ${KORVEX_WEB_SOURCES}/${file})
    list(APPEND siteOutputs ${KORVEX_SITE_DIR}/${file})
  endforeach()
  add_custom_target(web_site ALL DEPENDS ${siteOutputs})
  add_dependencies(${target} web_site)
  if(TARGET web_archive)
    add_dependencies(web_archive ${target})
  endif()

  # The program: main on a worker (PROXY_TO_PTHREAD), a pool for the demo and sound threads, a
  # fixed memory (a growing shared memory slows every access from JavaScript), the archive put into
  # the in-memory file system by the page before main starts.
  # Its objects share the threads' memory as the libraries' do (a program from another folder does
  # not get this folder's options).
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KORVEX_SITE_DIR} SUFFIX .js)
  target_compile_options(${target} PRIVATE -pthread)
  target_link_options(${target} PRIVATE -pthread
    -sPROXY_TO_PTHREAD=1 -sPTHREAD_POOL_SIZE=4 -sEXIT_RUNTIME=1
    -sINITIAL_MEMORY=134217728 -sALLOW_MEMORY_GROWTH=0
    -sENVIRONMENT=web,worker -sFORCE_FILESYSTEM=1
    "-sEXPORTED_RUNTIME_METHODS=['callMain','FS','ENV','addRunDependency','removeRunDependency']"
    -sMINIFY_HTML=0)
endfunction()
# The page's files, for a program from any folder (an intro outside this tree too).
set(KORVEX_WEB_SOURCES ${PROJECT_SOURCE_DIR}/src/platform/web CACHE INTERNAL "")
