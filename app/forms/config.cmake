# The pass phrase dialog, the main dialog, and the users, user information, user edition
# and fingers forms; and the look all forms share.
target_sources(velt_app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/FormStyle.cpp ${CMAKE_CURRENT_LIST_DIR}/FormStyle.h
  ${CMAKE_CURRENT_LIST_DIR}/PassAuthentication.cpp ${CMAKE_CURRENT_LIST_DIR}/PassAuthentication.h
  ${CMAKE_CURRENT_LIST_DIR}/VELTCryptTool.cpp ${CMAKE_CURRENT_LIST_DIR}/VELTCryptTool.h
  ${CMAKE_CURRENT_LIST_DIR}/UsersList.cpp ${CMAKE_CURRENT_LIST_DIR}/UsersList.h
  ${CMAKE_CURRENT_LIST_DIR}/UserInfoPage.cpp ${CMAKE_CURRENT_LIST_DIR}/UserInfoPage.h
  ${CMAKE_CURRENT_LIST_DIR}/UserEdition.cpp ${CMAKE_CURRENT_LIST_DIR}/UserEdition.h
  ${CMAKE_CURRENT_LIST_DIR}/UserFingersPage.cpp ${CMAKE_CURRENT_LIST_DIR}/UserFingersPage.h)
