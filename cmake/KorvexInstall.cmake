# The SDK's install: every library that korvex_public_library declared (static, in lib/), their
# public headers below include/korvex/ as they sit below src/, the toolbox and the song compiler in
# bin/, the CMake package in lib/cmake/Korvex/ (find_package(Korvex)) and korvex.pc in
# lib/pkgconfig/. Included once every library is declared; korvex_install_sdk() adds the rules.
include(CMakePackageConfigHelpers)
set(KORVEX_PACKAGE_SOURCES ${CMAKE_CURRENT_LIST_DIR})   # the package's files beside this one

set(KORVEX_CMAKE_DIR lib/cmake/Korvex)
get_property(korvexLibraries GLOBAL PROPERTY KORVEX_PUBLIC_LIBRARIES)
get_property(korvexHeaders GLOBAL PROPERTY KORVEX_PUBLIC_HEADERS)

# The folders the SDK writes into, for the install's record of the folders it made (which is
# taken before korvex_install_sdk's rules run).
set(KORVEX_SDK_FOLDERS bin lib ${KORVEX_CMAKE_DIR} lib/pkgconfig include/korvex)
foreach(header ${korvexHeaders})
  file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR}/src ${header})
  get_filename_component(folder ${relative} DIRECTORY)
  list(APPEND KORVEX_SDK_FOLDERS include/korvex/${folder})
endforeach()
list(REMOVE_DUPLICATES KORVEX_SDK_FOLDERS)

macro(korvex_install_sdk)
foreach(header ${korvexHeaders})
  file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR}/src ${header})
  get_filename_component(folder ${relative} DIRECTORY)
  install(FILES ${header} DESTINATION include/korvex/${folder})
endforeach()
install(FILES ${KORVEX_VERSION_DIR}/korvex/version.h DESTINATION include/korvex)

install(TARGETS ${korvexLibraries} EXPORT KorvexTargets ARCHIVE DESTINATION lib)
install(TARGETS korvex korvex_songc EXPORT KorvexTargets RUNTIME DESTINATION bin)
install(EXPORT KorvexTargets NAMESPACE Korvex:: DESTINATION ${KORVEX_CMAKE_DIR})

# The package's dependencies: X11 only when the platform was built with it.
get_target_property(platformLinks korvex_platform LINK_LIBRARIES)
set(KORVEX_PACKAGE_X11 OFF)
if("PkgConfig::X11" IN_LIST platformLinks)
  set(KORVEX_PACKAGE_X11 ON)
endif()
configure_package_config_file(${KORVEX_PACKAGE_SOURCES}/KorvexConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/package/KorvexConfig.cmake INSTALL_DESTINATION ${KORVEX_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/KorvexConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/KorvexConfig.cmake ${PROJECT_BINARY_DIR}/package/KorvexConfigVersion.cmake
              ${KORVEX_PACKAGE_SOURCES}/KorvexIntro.cmake ${KORVEX_PACKAGE_SOURCES}/KorvexData.cmake
        DESTINATION ${KORVEX_CMAKE_DIR})

# korvex.pc: the same libraries for a Makefile. They are static and name each other, so they are
# linked as one group; an intro's own song (builtinModule) comes before them and wins over the
# placeholder's tone.
set(KORVEX_PC_LIBS "")
foreach(library ${korvexLibraries})
  get_target_property(type ${library} TYPE)
  if(type STREQUAL "STATIC_LIBRARY")
    get_target_property(output ${library} OUTPUT_NAME)
    if(NOT output)
      set(output ${library})
    endif()
    string(APPEND KORVEX_PC_LIBS " -l${output}")
  endif()
endforeach()
string(STRIP "${KORVEX_PC_LIBS}" KORVEX_PC_LIBS)
set(KORVEX_PC_REQUIRES "freetype2 sdl2 libpng")
if(KORVEX_PACKAGE_X11)
  string(APPEND KORVEX_PC_REQUIRES " x11")
endif()
set(KORVEX_PC_SYSTEM_LIBS "")
if(CMAKE_DL_LIBS)
  set(KORVEX_PC_SYSTEM_LIBS -l${CMAKE_DL_LIBS})
endif()
if(KORVEX_SANITIZE_LINK)
  string(APPEND KORVEX_PC_SYSTEM_LIBS " ${KORVEX_SANITIZE_LINK}")
endif()
configure_file(${KORVEX_PACKAGE_SOURCES}/korvex.pc.in ${PROJECT_BINARY_DIR}/package/korvex.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/korvex.pc DESTINATION lib/pkgconfig)
endmacro()
