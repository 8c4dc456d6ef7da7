# The arrows between the source folders, as built, and the configure-time
# check that keeps them one-way.
#
# QX_FOLDERS (set by the top-level CMakeLists.txt) lists the folders in
# dependency order. QX_ARROWS_<folder> names the folders that <folder> may
# include and link; each must come before <folder> in QX_FOLDERS. The check
# reads every source file's quoted includes and every library target's links
# and stops the configure on an arrow that is not declared or that runs back
# up, so a shortcut from the toolkit into the scan engine, or from vaultd into
# libcrypto, is caught before anything is built.
#
# tools/, bench/, tests/ and fuzz/ drive everything and are not checked.

set(QX_ARROWS_platform "")
set(QX_ARROWS_common platform)
set(QX_ARROWS_session common platform)
set(QX_ARROWS_storage session common platform)
set(QX_ARROWS_deepscan storage common platform)
set(QX_ARROWS_protection storage common platform)
set(QX_ARROWS_scancontrol deepscan storage session common platform)
set(QX_ARROWS_service common platform)
set(QX_ARROWS_uikit common platform)
set(QX_ARROWS_protection/ui uikit protection storage common platform)
set(QX_ARROWS_scancontrol/ui uikit scancontrol deepscan storage session common platform)
set(QX_ARROWS_app scancontrol/ui protection/ui uikit protection scancontrol deepscan storage session common platform)
set(QX_CHECKED_FOLDERS platform common session storage deepscan protection scancontrol service uikit protection/ui scancontrol/ui app)

# The checked folder a path (relative to the source root) belongs to: the
# longest folder that is a prefix of it, or "" when none is.
function(qx_folder_of path out)
  set(best "")
  foreach(folder IN LISTS QX_CHECKED_FOLDERS)
    string(LENGTH "${folder}" length)
    string(LENGTH "${best}" bestLength)
    if((path STREQUAL folder OR path MATCHES "^${folder}/") AND length GREATER bestLength)
      set(best "${folder}")
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

function(qx_check_arrow from to what)
  if(to STREQUAL "" OR to STREQUAL from)
    return()
  endif()
  if(NOT to IN_LIST QX_ARROWS_${from})
    message(FATAL_ERROR "Dependency arrow ${from} -> ${to} is not declared in cmake/Arrows.cmake (${what})")
  endif()
endfunction()

function(qx_collect_targets dir out)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    qx_collect_targets("${sub}" more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(qx_check_arrows)
  # Every declared arrow points to a folder earlier in the order.
  foreach(folder IN LISTS QX_CHECKED_FOLDERS)
    list(FIND QX_FOLDERS "${folder}" at)
    if(at LESS 0)
      message(FATAL_ERROR "Folder ${folder} has arrows but is not in the folder order")
    endif()
    foreach(to IN LISTS QX_ARROWS_${folder})
      list(FIND QX_FOLDERS "${to}" toAt)
      if(toAt LESS 0 OR NOT toAt LESS at)
        message(FATAL_ERROR "Dependency arrow ${folder} -> ${to} runs back up the folder order")
      endif()
    endforeach()
  endforeach()

  # Includes.
  foreach(folder IN LISTS QX_CHECKED_FOLDERS)
    file(GLOB_RECURSE sources "${CMAKE_SOURCE_DIR}/${folder}/*.cpp" "${CMAKE_SOURCE_DIR}/${folder}/*.h")
    foreach(source IN LISTS sources)
      file(RELATIVE_PATH relative "${CMAKE_SOURCE_DIR}" "${source}")
      qx_folder_of("${relative}" owner)
      if(NOT owner STREQUAL folder)
        continue()  # a nested folder's file, checked with that folder
      endif()
      file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"[^\"]+\"")
      foreach(line IN LISTS includes)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\".*" "\\1" header "${line}")
        qx_folder_of("${header}" to)
        qx_check_arrow("${folder}" "${to}" "${relative} includes ${header}")
      endforeach()
    endforeach()
  endforeach()

  # Links of the folders' own targets.
  qx_collect_targets("${CMAKE_SOURCE_DIR}" targets)
  foreach(target IN LISTS targets)
    get_target_property(dir ${target} SOURCE_DIR)
    file(RELATIVE_PATH relative "${CMAKE_SOURCE_DIR}" "${dir}")
    qx_folder_of("${relative}" folder)
    if(folder STREQUAL "")
      continue()
    endif()
    get_target_property(links ${target} LINK_LIBRARIES)
    if(NOT links)
      continue()
    endif()
    foreach(link IN LISTS links)
      if(NOT TARGET "${link}")
        continue()
      endif()
      get_target_property(imported "${link}" IMPORTED)
      if(imported)
        continue()
      endif()
      get_target_property(linkDir "${link}" SOURCE_DIR)
      file(RELATIVE_PATH linkRelative "${CMAKE_SOURCE_DIR}" "${linkDir}")
      qx_folder_of("${linkRelative}" to)
      qx_check_arrow("${folder}" "${to}" "${target} links ${link}")
    endforeach()
  endforeach()
endfunction()
