# The child process the fault-injection test starts with WINFAULTS set.
add_executable(strings_fault_child ${CMAKE_CURRENT_LIST_DIR}/fault_child.cpp)
target_link_libraries(strings_fault_child PRIVATE platform)
set_target_properties(strings_fault_child PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
add_dependencies(kernel32_tests strings_fault_child)
target_compile_definitions(kernel32_tests PRIVATE
  STRINGS_FAULT_CHILD="$<TARGET_FILE:strings_fault_child>")
