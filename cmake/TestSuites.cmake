# Registers a googletest program with CTest one test per googletest suite: every test of the
# suite runs in one process, as `<folder>:<Suite>.*` (for example "base:Base64.*").
#
#   kestrova_add_test_suites(kestrova_base_tests PREFIX base: LABEL base ENVIRONMENT "A=1")
#
# Starting a process is most of what a logic test costs, and more so under the sanitizers (their
# runtime, the libraries loaded, the memory mapped and given back): one process per suite
# instead of one per test spares that cost for all but the first test of each suite. Each test
# still reports on its own in the suite's output. The suites are listed when CTest starts, from
# the program as it is built then (as gtest_discover_tests does with DISCOVERY_MODE PRE_TEST),
# through the program's CROSSCOMPILING_EMULATOR, which also starts every suite.
#
# The same file is the listing, run by CTest with kestrova_write_test_suites (see below).

set(_kestrova_test_suites_script ${CMAKE_CURRENT_LIST_FILE})

function(kestrova_add_test_suites target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PREFIX;LABEL" "ENVIRONMENT")
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(program [==[$<TARGET_FILE:${target}>]==])
if(NOT EXISTS [==[${list_file}]==] OR program IS_NEWER_THAN [==[${list_file}]==])
  include([==[${_kestrova_test_suites_script}]==])
  kestrova_write_test_suites(
    PROGRAM \"\${program}\"
    LAUNCHER [==[$<TARGET_PROPERTY:${target},CROSSCOMPILING_EMULATOR>]==]
    PREFIX [==[${arg_PREFIX}]==]
    LABEL [==[${arg_LABEL}]==]
    ENVIRONMENT [==[${arg_ENVIRONMENT}]==]
    WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==]
    OUTPUT [==[${list_file}]==])
endif()
include([==[${list_file}]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# `text` as a bracket argument, whatever it holds.
function(_kestrova_bracket text out)
  set(equals "=")
  while(text MATCHES "]${equals}]")
    string(APPEND equals "=")
  endwhile()
  set(${out} "[${equals}[${text}]${equals}]" PARENT_SCOPE)
endfunction()

# Lists the program's suites and writes OUTPUT, the tests CTest includes. A program that cannot
# list its tests stops CTest with the program's output.
function(kestrova_write_test_suites)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "PROGRAM;LAUNCHER;PREFIX;LABEL;ENVIRONMENT;WORKING_DIRECTORY;OUTPUT" "")
  execute_process(COMMAND ${arg_LAUNCHER} "${arg_PROGRAM}" --gtest_list_tests
    WORKING_DIRECTORY "${arg_WORKING_DIRECTORY}"
    RESULT_VARIABLE result OUTPUT_VARIABLE listing ERROR_VARIABLE errors TIMEOUT 60)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Could not list the tests of ${arg_PROGRAM} (${result}):\n${listing}\n${errors}")
  endif()

  set(command "")
  foreach(part IN LISTS arg_LAUNCHER)
    _kestrova_bracket("${part}" quoted)
    string(APPEND command " ${quoted}")
  endforeach()
  _kestrova_bracket("${arg_PROGRAM}" quoted)
  string(APPEND command " ${quoted}")
  _kestrova_bracket("${arg_LABEL}" label)
  _kestrova_bracket("${arg_ENVIRONMENT}" environment)
  _kestrova_bracket("${arg_WORKING_DIRECTORY}" directory)

  # A suite's line is its name and a dot, sometimes followed by a comment ("  # TypeParam =
  # ..."); its tests' lines are indented.
  string(REPLACE "\n" ";" lines "${listing}")
  set(content "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
      _kestrova_bracket("${arg_PREFIX}${CMAKE_MATCH_1}.*" name)
      _kestrova_bracket("--gtest_filter=${CMAKE_MATCH_1}.*" filter)
      string(APPEND content "add_test(${name}${command} ${filter})\n"
        "set_tests_properties(${name} PROPERTIES LABELS ${label} ENVIRONMENT ${environment} WORKING_DIRECTORY ${directory})\n")
    endif()
  endforeach()
  file(WRITE "${arg_OUTPUT}" "${content}")
endfunction()
