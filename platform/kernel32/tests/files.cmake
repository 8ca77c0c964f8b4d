# The second process that the file and profile tests run beside themselves.
add_executable(files_helper ${CMAKE_CURRENT_LIST_DIR}/files_helper.cpp)
target_link_libraries(files_helper PRIVATE platform)
set_target_properties(files_helper PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
add_dependencies(kernel32_tests files_helper)
target_compile_definitions(kernel32_tests PRIVATE FILES_HELPER="$<TARGET_FILE:files_helper>")
