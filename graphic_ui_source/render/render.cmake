target_sources(graphic_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/page_image.cpp
  ${CMAKE_CURRENT_LIST_DIR}/packbits.cpp
  ${CMAKE_CURRENT_LIST_DIR}/raster_stream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/render_page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/page_output.cpp)
# The per-pixel loops are the page's cost; let them be vectorised outside debug builds.
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/page_image.cpp ${CMAKE_CURRENT_LIST_DIR}/raster_stream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/packbits.cpp
  PROPERTIES COMPILE_OPTIONS "$<$<NOT:$<CONFIG:Debug>>:-O3>")
