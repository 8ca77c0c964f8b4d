# Modules and resources.
target_sources(platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/modules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/resources.cpp)

# A GUI program's main(): calls its WinMain or wWinMain.
add_library(platform_winmain STATIC ${CMAKE_CURRENT_LIST_DIR}/winmain.cpp)
target_link_libraries(platform_winmain PRIVATE platform)
