# Drive object, users and fingerprint records, jobs and their events, message boxes.
target_sources(velt_app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/FingerRecord.h
  ${CMAKE_CURRENT_LIST_DIR}/FingerRecord.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MessageBox.h
  ${CMAKE_CURRENT_LIST_DIR}/MessageBox.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VELTcryptDevice.h
  ${CMAKE_CURRENT_LIST_DIR}/VELTcryptDevice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VELTcryptUser.h
  ${CMAKE_CURRENT_LIST_DIR}/VELTcryptUser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WorkerThreads.h
  ${CMAKE_CURRENT_LIST_DIR}/WorkerThreads.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ThreadHandOff.h
  ${CMAKE_CURRENT_LIST_DIR}/ThreadHandOff.cpp)
