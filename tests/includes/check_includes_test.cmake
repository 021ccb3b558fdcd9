# The include check's own test: a small tree of folders with rules of their own, first
# as it should be (the check passes), then with one include planted that breaks the graph
# (the check fails and names it): a widget header below app/, by name and by module path,
# even where the folder's rule allows Qt Widgets; an include of app/ from a library, of a
# header that exists, even where the rule names app; an edge upwards; the bottom header
# (attention/) including a library, even where its rule names it, or reached by a library
# whose rule does not name it; a folder without a rule.
#
#   cmake -DCHECK=<check_includes.cmake> -DRULES=<the real rules> -DWORK=<dir> -P check_includes_test.cmake
cmake_minimum_required(VERSION 3.25)

# The Qt modules' directories from the real rules, where Qt headers are looked up.
file(STRINGS "${RULES}" qt REGEX "^qt ")
list(JOIN qt "\n" qt)

set(rules "rule attention|QtCore
rule lower|attention QtCore
rule textfield|lower QtCore QtGui QtWidgets
rule app|lower textfield QtCore QtWidgets
rule tests/lower|lower QtCore QtTest
")

function(make_tree tree folder_rules)
  file(REMOVE_RECURSE "${tree}")
  file(WRITE "${tree}/rules.txt" "${folder_rules}${qt}\n")
  file(WRITE "${tree}/attention/attention.h" "#pragma once\n#include <QStringList>\n")
  file(WRITE "${tree}/lower/lower.h" "#pragma once\n#include \"attention/attention.h\"\n#include <QString>\n#include <vector>\n")
  file(WRITE "${tree}/lower/lower.cpp" "#include \"lower/lower.h\"\n#include <QtGlobal>\n#include <unistd.h>\n")
  file(WRITE "${tree}/textfield/field.h" "#pragma once\n#include \"lower/lower.h\"\n#include <QWidget>\n")
  file(WRITE "${tree}/app/window.h" "#pragma once\n#include \"textfield/field.h\"\n#include <QMainWindow>\n")
  file(WRITE "${tree}/tests/lower/lower_test.cpp" "#include \"lower/lower.h\"\n#include \"helper.h\"\n#include <QTest>\n")
  file(WRITE "${tree}/tests/lower/helper.h" "#pragma once\n")
  # A build directory is not the tree's.
  file(WRITE "${tree}/build/gen/moc.cpp" "#include <QWidget>\n")
endfunction()

function(run_check tree result_var output_var)
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${tree} -DRULES=${tree}/rules.txt -P ${CHECK}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${result_var} ${result} PARENT_SCOPE)
  set(${output_var} "${out}${err}" PARENT_SCOPE)
endfunction()

set(failures)

make_tree("${WORK}/clean" "${rules}")
run_check("${WORK}/clean" result output)
if(NOT result EQUAL 0)
  list(APPEND failures "the clean tree was refused:\n${output}")
endif()

# name | file | its text | what the refusal must say | the rules (empty: the usual)
set(plants
  "a widget header below app/|lower/plant.cpp|#include <QWidget>|lower/plant.cpp: includes <QWidget>|"
  "a widget header by its module path|lower/plant.h|#include <QtWidgets/QMenu>|lower/plant.h: includes <QtWidgets/QMenu>|"
  "a widget header where the rule allows Qt Widgets|lower/plant.cpp|#include <QPushButton>|only textfield/ includes a Qt Widgets header|rule lower|QtCore QtWidgets"
  "an include of app/ that compiles|lower/plant.h|#include \"app/window.h\"|nothing below app/ includes app/|"
  "an include of app/ where the rule names app|textfield/plant.cpp|#include \"app/window.h\"|nothing below app/ includes app/|rule textfield|lower app QtCore QtGui QtWidgets"
  "an edge upwards|lower/plant.cpp|#include \"textfield/field.h\"|lower/ may not include textfield/|"
  "the bottom header including a library|attention/plant.h|#include \"lower/lower.h\"|attention/ is at the bottom of the graph|rule attention|lower QtCore"
  "the bottom header including a Qt module its rule does not name|attention/plant.h|#include <QColor>|(QtGui), which attention/ may not include|"
  "the bottom header reached where the rule does not name it|textfield/plant.cpp|#include \"attention/attention.h\"|textfield/ may not include attention/|"
  "a Qt module the rule does not name|lower/plant.cpp|#include <QPainter>|(QtGui), which lower/ may not include|"
  "a test including what its library may not|tests/lower/plant.cpp|#include \"textfield/field.h\"|tests/lower/ may not include textfield/|"
  "a folder without a rule|newfolder/plant.cpp|#include <vector>|newfolder/ has no include rule|")
set(index 0)
foreach(plant IN LISTS plants)
  string(REPLACE "|" ";" parts "${plant}")
  list(GET parts 0 name)
  list(GET parts 1 file)
  list(GET parts 2 text)
  list(GET parts 3 expected)
  list(LENGTH parts count)
  set(tree_rules "${rules}")
  if(count GREATER 5)
    # A rule of its own in place of the folder's usual one.
    list(SUBLIST parts 4 -1 replacement)
    list(JOIN replacement "|" replacement)
    if(NOT replacement STREQUAL "")
      string(REGEX MATCH "^rule ([^|]+)" _ "${replacement}")
      string(REGEX REPLACE "rule ${CMAKE_MATCH_1}\\|[^\n]*\n" "${replacement}\n" tree_rules "${rules}")
    endif()
  endif()
  math(EXPR index "${index} + 1")
  set(tree "${WORK}/plant${index}")
  make_tree("${tree}" "${tree_rules}")
  file(WRITE "${tree}/${file}" "${text}\n")
  run_check("${tree}" result output)
  if(result EQUAL 0)
    list(APPEND failures "${name}: not refused")
  else()
    string(FIND "${output}" "${expected}" at)
    if(at LESS 0)
      list(APPEND failures "${name}: refused without \"${expected}\":\n${output}")
    endif()
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "include check's test:\n${text}")
endif()
message(STATUS "include check's test: the clean tree passes, ${index} plants are refused")
