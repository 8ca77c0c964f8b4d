# The engine's drawing calls that graphics drivers forward GDI's drawing to.
target_sources(platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/drawing_calls.cpp)
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/drawing_tests ${CMAKE_CURRENT_BINARY_DIR}/engine_drawing_tests)
