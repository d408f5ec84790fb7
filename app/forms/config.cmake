# The pass phrase dialog, the main dialog, and the users, user information, user edition
# and fingers forms. The fingers page opens the enrolment dialog, so the forms join the
# library once that dialog is part of it.
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/FingerPrintRegistration.h)
  target_sources(velt_app PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/PassAuthentication.cpp ${CMAKE_CURRENT_LIST_DIR}/PassAuthentication.h
    ${CMAKE_CURRENT_LIST_DIR}/VELTCryptTool.cpp ${CMAKE_CURRENT_LIST_DIR}/VELTCryptTool.h
    ${CMAKE_CURRENT_LIST_DIR}/UsersList.cpp ${CMAKE_CURRENT_LIST_DIR}/UsersList.h
    ${CMAKE_CURRENT_LIST_DIR}/UserInfoPage.cpp ${CMAKE_CURRENT_LIST_DIR}/UserInfoPage.h
    ${CMAKE_CURRENT_LIST_DIR}/UserEdition.cpp ${CMAKE_CURRENT_LIST_DIR}/UserEdition.h
    ${CMAKE_CURRENT_LIST_DIR}/UserFingersPage.cpp ${CMAKE_CURRENT_LIST_DIR}/UserFingersPage.h)
endif()
