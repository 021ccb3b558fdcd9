# The include graph, checked: every source file under ROOT includes only what its folder's
# rule allows (its own folder, the folders and Qt modules the rule names), and three rules
# hold whatever a folder's rule says: nothing but app/ itself, the tests and the
# benchmarks includes app/; below app/ only textfield/ includes a Qt Widgets header; and
# the bottom of the graph, attention/, codetext/ and logentry/, includes no other folder of
# the tree.
#
#   cmake -DROOT=<source tree> -DRULES=<file> -P check_includes.cmake
#
# RULES holds one line per folder, "rule <folder>|<allowed> ...", where an allowed entry is
# a folder (codetext, tests/support) or a Qt module (QtCore, QtWidgets), and one line per Qt
# module, "qt <module>|<its include directory>", where a Qt header is looked up. Fails,
# naming every include that breaks a rule, and every source in a folder without one.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED ROOT OR NOT DEFINED RULES)
  message(FATAL_ERROR "usage: cmake -DROOT=<tree> -DRULES=<file> -P check_includes.cmake")
endif()

set(folders)
set(modules)
file(STRINGS "${RULES}" lines)
foreach(line IN LISTS lines)
  if(line MATCHES "^rule ([^|]+)\\|(.*)$")
    set(folder "${CMAKE_MATCH_1}")
    string(REPLACE " " ";" allowed "${CMAKE_MATCH_2}")
    list(APPEND folders "${folder}")
    set("allowed_${folder}" ${allowed})
  elseif(line MATCHES "^qt ([^|]+)\\|(.*)$")
    list(APPEND modules "${CMAKE_MATCH_1}")
    set("dir_${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}")
  endif()
endforeach()

# Where the sources are: every top folder of the tree but the build directories and the
# hidden ones.
file(GLOB tops RELATIVE "${ROOT}" "${ROOT}/*")
set(sources)
foreach(top IN LISTS tops)
  if(top MATCHES "^(build|\\.)" OR NOT IS_DIRECTORY "${ROOT}/${top}")
    continue()
  endif()
  file(GLOB_RECURSE found RELATIVE "${ROOT}" "${ROOT}/${top}/*.cpp" "${ROOT}/${top}/*.h")
  list(APPEND sources ${found})
endforeach()
list(SORT sources)

# A product library: not the tests, the benchmarks or the fuzz targets.
function(is_product folder out)
  if(folder MATCHES "^(tests|bench|fuzz)(/|$)")
    set(${out} FALSE PARENT_SCOPE)
  else()
    set(${out} TRUE PARENT_SCOPE)
  endif()
endfunction()

# The folders at the bottom of the graph, which every library may reach.
set(bottom attention codetext logentry)

set(problems)
foreach(source IN LISTS sources)
  get_filename_component(folder "${source}" DIRECTORY)
  if(NOT folder IN_LIST folders)
    list(APPEND problems "${source}: its folder ${folder}/ has no include rule")
    continue()
  endif()
  set(allowed ${allowed_${folder}})
  is_product("${folder}" product)
  file(STRINGS "${ROOT}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(include IN LISTS includes)
    if(include MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
      set(path "${CMAKE_MATCH_1}")
      if(NOT path MATCHES "/")
        continue() # beside it, in its own folder
      endif()
      # The folder it is in: the deepest one with a rule (tests/support/widgets), else its
      # top folder.
      get_filename_component(target "${path}" DIRECTORY)
      while(NOT target IN_LIST folders AND target MATCHES "/")
        get_filename_component(target "${target}" DIRECTORY)
      endwhile()
      if(target STREQUAL "app" AND product AND NOT folder STREQUAL "app")
        list(APPEND problems "${source}: includes \"${path}\": nothing below app/ includes app/")
      elseif(folder IN_LIST bottom AND NOT target STREQUAL folder)
        list(APPEND problems "${source}: includes \"${path}\": ${folder}/ is at the bottom of the graph and includes no other folder")
      elseif(NOT target STREQUAL folder AND NOT target IN_LIST allowed)
        list(APPEND problems "${source}: includes \"${path}\", and ${folder}/ may not include ${target}/")
      endif()
    elseif(include MATCHES "#[ \t]*include[ \t]*<([^>]+)>")
      set(header "${CMAKE_MATCH_1}")
      set(module "")
      if(header MATCHES "^(Qt[A-Za-z]+)/")
        set(module "${CMAKE_MATCH_1}")
      elseif(header MATCHES "^qpa/")
        set(module QtGui)
      elseif(header MATCHES "^Q[A-Za-z]+$")
        foreach(candidate IN LISTS modules)
          if(EXISTS "${dir_${candidate}}/${header}")
            set(module "${candidate}")
            break()
          endif()
        endforeach()
      endif()
      if(module STREQUAL "")
        continue() # the system's or the standard library's
      endif()
      if(module STREQUAL "QtWidgets" AND product AND NOT folder MATCHES "^(app|textfield)$")
        list(APPEND problems "${source}: includes <${header}>: below app/ only textfield/ includes a Qt Widgets header")
      elseif(NOT module IN_LIST allowed)
        list(APPEND problems "${source}: includes <${header}> (${module}), which ${folder}/ may not include")
      endif()
    endif()
  endforeach()
endforeach()

list(LENGTH sources count)
if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "include check: the include graph is broken:\n  ${text}")
endif()
message(STATUS "include check: ${count} sources keep to their folders' rules")
