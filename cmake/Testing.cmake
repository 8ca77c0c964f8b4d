# add_unit_test(<target> LABEL unit|integration SOURCES ... [LIBS ...] [TIMEOUT s])
# One GoogleTest binary per folder; every case is its own CTest test so `ctest -j` spreads them.
function(add_unit_test target)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${target} ${T_SOURCES})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${target} PRIVATE ${T_LIBS} platform_testing GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${target} PRIVATE WIN_BIN_DIR="${WIN_BIN_DIR}"
                             WIN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
endfunction()
