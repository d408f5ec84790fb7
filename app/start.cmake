# Start-up: the single-instance component, the roads, the formatting job, the program
# itself (velt-config) and its translations.

target_sources(velt_app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/QtSingleApplication.h
  ${CMAKE_CURRENT_LIST_DIR}/QtSingleApplication.cpp
)

# The formatting job builds on the drive object and the job base; the roads and the
# program on every form as well.
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/model.cmake)
  target_sources(velt_app PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/FormatWorkerThread.h
    ${CMAKE_CURRENT_LIST_DIR}/FormatWorkerThread.cpp
  )
  if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/forms/wizard.cmake AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/forms/config.cmake)
    target_sources(velt_app PRIVATE
      ${CMAKE_CURRENT_LIST_DIR}/Roads.h
      ${CMAKE_CURRENT_LIST_DIR}/Roads.cpp
    )
    # The program: build/app/velt-config.
    add_executable(velt-config ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
    target_link_libraries(velt-config PRIVATE velt_app)
    set_target_properties(velt-config PROPERTIES AUTOMOC ON RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
endif()

# The translations live next to the program: <program folder>/translations/.
add_subdirectory(${PROJECT_SOURCE_DIR}/translations ${CMAKE_CURRENT_BINARY_DIR}/translations-build)
if(TARGET velt-config)
  add_dependencies(velt-config velt_translations)
endif()
