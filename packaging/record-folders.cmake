# Run at install time, before anything is installed: notes which folders below the prefix do not
# exist yet (those the install will make, the prefix itself included), merged with the note an
# earlier install into the same prefix left, and installs the note in KORVEX_INSTALL_RECORD_DIR, where the
# uninstall finds it through install_manifest.txt.
#   KORVEX_INSTALL_FOLDERS: the folders the install writes into, relative to the prefix
#   KORVEX_INSTALL_RECORD: where to write the note before installing it
#   KORVEX_INSTALL_RECORD_DIR: the folder the note goes into, relative to the prefix (lib/korvex)
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(note "${root}/${KORVEX_INSTALL_RECORD_DIR}/installed-folders")
set(made "")
if(EXISTS "${note}")
  file(STRINGS "${note}" made)
endif()
foreach(folder ${KORVEX_INSTALL_FOLDERS})
  set(path "${folder}")
  while(NOT path STREQUAL "")
    if(NOT IS_DIRECTORY "${root}/${path}")
      list(APPEND made "${path}")
    endif()
    get_filename_component(path "${path}" DIRECTORY)
  endwhile()
endforeach()
if(NOT IS_DIRECTORY "${root}")
  list(APPEND made ".")
endif()
list(REMOVE_DUPLICATES made)
list(SORT made)
string(REPLACE ";" "\n" text "${made}")
# One note per prefix in the build folder, so that two installs from one build at once (into two
# prefixes) keep their notes apart.
string(MD5 key "${root}")
set(record "${KORVEX_INSTALL_RECORD}-${key}")
file(WRITE "${record}" "${text}\n")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${KORVEX_INSTALL_RECORD_DIR}" TYPE FILE FILES "${record}"
     RENAME installed-folders)
