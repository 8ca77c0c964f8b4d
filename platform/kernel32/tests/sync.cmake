# The helper program that the process, synchronisation and mapping tests copy into a machine and
# start with CreateProcess.
add_win_exe(kernel32_sync_helper NAME synchelper.exe SOURCES ${CMAKE_CURRENT_LIST_DIR}/helpers/sync_helper.cpp)
add_dependencies(kernel32_tests kernel32_sync_helper winmachine)
target_include_directories(kernel32_sync_helper PRIVATE ${CMAKE_SOURCE_DIR}/platform)
