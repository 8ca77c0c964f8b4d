# The DDI shell of the graphics drivers around the core, and the x64 driver deliverables built
# from it. The shell is a static library so that its tests can drive the DDI in their own process
# with a fake spooler in place of winspool; it leaves ThisBuild() to the module that links it:
# each driver DLL adds its one-line build file, the tests a build they choose per case.
add_library(lmvr11v_shell STATIC
  ${CMAKE_CURRENT_LIST_DIR}/spooler_calls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shell_environment.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_info.cpp
  ${CMAKE_CURRENT_LIST_DIR}/entry_checks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/escape_checks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gdi_page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_record.cpp
  ${CMAKE_CURRENT_LIST_DIR}/driver_entry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/band_surface.cpp
  ${CMAKE_CURRENT_LIST_DIR}/job_output.cpp
  ${CMAKE_CURRENT_LIST_DIR}/escapes.cpp)
set_target_properties(lmvr11v_shell PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_include_directories(lmvr11v_shell PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_SOURCE_DIR})
target_link_libraries(lmvr11v_shell PUBLIC graphic_core platform)
target_compile_options(lmvr11v_shell PRIVATE -Wno-cast-function-type)

# One deliverable per build: the shell, the DLL entry and the file that names the build.
foreach(driver lmvr11v lm72pcv lmvr46v lmvr3v)
  add_win_dll(${driver} NAME ${driver}.dll
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/dll_main.cpp ${CMAKE_CURRENT_LIST_DIR}/${driver}_build.cpp
    DEF ${CMAKE_CURRENT_LIST_DIR}/graphics_driver.def
    LIBS lmvr11v_shell)
endforeach()

add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/tests ${CMAKE_CURRENT_BINARY_DIR}/ddi_tests)
