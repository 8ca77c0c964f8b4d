target_sources(graphic_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/page_image.cpp
  ${CMAKE_CURRENT_LIST_DIR}/packbits.cpp
  ${CMAKE_CURRENT_LIST_DIR}/raster_stream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/render_page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/page_output.cpp)
