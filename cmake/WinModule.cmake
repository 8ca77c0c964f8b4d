# Deliverables are built under their Windows file names (lmvr11v.dll, Cninst.exe, LMUsb.sys)
# as ELF shared objects and executables that link libplatform.so and nothing else of ours.
#
# add_win_dll(<target> NAME <file name> SOURCES ... [RC <script.rc>] [DEF <exports.def>] [LIBS ...])
# add_win_exe(<target> NAME <file name> SOURCES ... [RC <script.rc>] [LIBS ...] [GUI])

function(_win_module_common target)
  target_link_libraries(${target} PRIVATE platform)
  set_target_properties(${target} PROPERTIES
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_options(${target} PRIVATE -Wl,-Bsymbolic -Wl,--no-undefined)
endfunction()

function(add_win_dll target)
  cmake_parse_arguments(M "" "NAME;RC;DEF" "SOURCES;LIBS" ${ARGN})
  add_library(${target} SHARED ${M_SOURCES})
  set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX "" OUTPUT_NAME ${M_NAME})
  _win_module_common(${target})
  if(M_LIBS)
    target_link_libraries(${target} PRIVATE ${M_LIBS})
  endif()
endfunction()

function(add_win_exe target)
  cmake_parse_arguments(M "GUI" "NAME;RC" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${M_SOURCES})
  set_target_properties(${target} PROPERTIES SUFFIX "" OUTPUT_NAME ${M_NAME})
  _win_module_common(${target})
  if(M_LIBS)
    target_link_libraries(${target} PRIVATE ${M_LIBS})
  endif()
endfunction()
