# Modules the loader and resource tests copy into their machines.
set(modules_dir ${CMAKE_CURRENT_LIST_DIR}/modules)
add_win_dll(test_probe_a NAME probe_a.dll SOURCES ${modules_dir}/probe.cpp DEF ${modules_dir}/probe.def)
target_compile_definitions(test_probe_a PRIVATE PROBE_ID="A")
add_win_dll(test_probe_b NAME probe_b.dll SOURCES ${modules_dir}/probe.cpp DEF ${modules_dir}/probe.def)
target_compile_definitions(test_probe_b PRIVATE PROBE_ID="B")
add_win_dll(test_lifecycle NAME lifecycle.dll SOURCES ${modules_dir}/lifecycle.cpp)
add_win_dll(test_noentry NAME noentry.dll SOURCES ${modules_dir}/noentry.cpp)
add_win_resource_dll(test_resources NAME testres.dll RC ${modules_dir}/resources.rc)
add_win_exe(test_winapp NAME winapp.exe GUI SOURCES ${modules_dir}/winapp.cpp RC ${modules_dir}/winapp.rc)
add_win_exe(test_modprobe NAME modprobe.exe CONSOLE SOURCES ${modules_dir}/modprobe.cpp)
add_dependencies(kernel32_tests test_probe_a test_probe_b test_lifecycle test_noentry test_resources
                 test_winapp test_modprobe)
target_link_libraries(kernel32_tests PRIVATE platform_rc_core)
