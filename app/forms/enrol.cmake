# Fingerprint registration dialog and its swipe views.
target_sources(velt_app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/VELTSwipeCanvasView.h ${CMAKE_CURRENT_LIST_DIR}/VELTSwipeCanvasView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FingerPrintRegistration.h ${CMAKE_CURRENT_LIST_DIR}/FingerPrintRegistration.cpp)
