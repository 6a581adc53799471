target_sources(volc_common PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/hash.cpp)
