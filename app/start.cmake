# Start-up: the single-instance component, the formatting job, the roads, the program
# itself (velt-config) and its translations.

target_sources(velt_app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/QtSingleApplication.h
  ${CMAKE_CURRENT_LIST_DIR}/QtSingleApplication.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FormatWorkerThread.h
  ${CMAKE_CURRENT_LIST_DIR}/FormatWorkerThread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Roads.h
  ${CMAKE_CURRENT_LIST_DIR}/Roads.cpp
)

# The program: build/app/velt-config. It copies Resources/ (autorun file and volume icon)
# from its working folder onto every volume it formats.
add_executable(velt-config ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(velt-config PRIVATE velt_app)
set_target_properties(velt-config PROPERTIES AUTOMOC ON RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})

# The translations live next to the program: <program folder>/translations/.
add_subdirectory(${PROJECT_SOURCE_DIR}/translations ${CMAKE_CURRENT_BINARY_DIR}/translations-build)
add_dependencies(velt-config velt_translations)
