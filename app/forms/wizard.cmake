# The setup wizard, its pages and the printed pass phrase sheet.
target_sources(velt_app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/VELTInstallWizard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IntroductionPage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LicencePage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PassPhrasePage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PassPrintPage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PassPhraseSheet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EncryptModePage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/InitializationPage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FormattingPage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WizardCompletePage.cpp
)
