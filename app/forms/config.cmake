# The pass phrase dialog, the main dialog, and the users, user information, user edition
# and fingers forms. They work on the drive object and users, open the new-user wizard and
# the enrolment dialog, so they join the library once those are part of the tree.
set(_velt_config_needs
  ${PROJECT_SOURCE_DIR}/app/VELTcryptDevice.h ${PROJECT_SOURCE_DIR}/app/VELTcryptUser.h
  ${PROJECT_SOURCE_DIR}/app/WorkerThreads.h ${PROJECT_SOURCE_DIR}/app/MessageBox.h
  ${PROJECT_SOURCE_DIR}/app/images/EmbeddedImages.h
  ${CMAKE_CURRENT_LIST_DIR}/VELTInstallWizard.h ${CMAKE_CURRENT_LIST_DIR}/FingerPrintRegistration.h)
set(VELT_CONFIG_FORMS ON)
foreach(_needed IN LISTS _velt_config_needs)
  if(NOT EXISTS ${_needed})
    set(VELT_CONFIG_FORMS OFF)
  endif()
endforeach()
if(VELT_CONFIG_FORMS)
  target_sources(velt_app PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/PassAuthentication.cpp ${CMAKE_CURRENT_LIST_DIR}/PassAuthentication.h
    ${CMAKE_CURRENT_LIST_DIR}/VELTCryptTool.cpp ${CMAKE_CURRENT_LIST_DIR}/VELTCryptTool.h
    ${CMAKE_CURRENT_LIST_DIR}/UsersList.cpp ${CMAKE_CURRENT_LIST_DIR}/UsersList.h
    ${CMAKE_CURRENT_LIST_DIR}/UserInfoPage.cpp ${CMAKE_CURRENT_LIST_DIR}/UserInfoPage.h
    ${CMAKE_CURRENT_LIST_DIR}/UserEdition.cpp ${CMAKE_CURRENT_LIST_DIR}/UserEdition.h
    ${CMAKE_CURRENT_LIST_DIR}/UserFingersPage.cpp ${CMAKE_CURRENT_LIST_DIR}/UserFingersPage.h)
endif()
