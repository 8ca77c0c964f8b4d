# Page work, raster stream, page records; the printer-side decoder is the oracle of the round trip.
list(APPEND graphic_core_test_sources
  ${CMAKE_CURRENT_LIST_DIR}/page_image_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/packbits_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/raster_stream_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/page_output_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/render_roundtrip_test.cpp)
list(APPEND graphic_core_test_libs printer_decoder)
