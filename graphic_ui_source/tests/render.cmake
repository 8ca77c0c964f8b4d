target_sources(graphic_core_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/page_image_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/packbits_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/raster_stream_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/page_output_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/render_roundtrip_test.cpp)
# The printer-side decoder is the oracle of the round trip.
target_link_libraries(graphic_core_tests PRIVATE printer_decoder)
