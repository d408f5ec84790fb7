# Start-up: the single-instance component, the roads, the formatting job, the program
# itself (velt-config) and its translations.

target_sources(velt_app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/QtSingleApplication.cpp
)

# The translations live next to the program: <program folder>/translations/.
add_subdirectory(${PROJECT_SOURCE_DIR}/translations ${CMAKE_CURRENT_BINARY_DIR}/translations-build)
