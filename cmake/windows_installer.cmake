# `make windows-installer`: build-windows/Kestrane-{version}-setup.exe, made with NSIS from
# data/windows/kestrane.nsi. The SDK's WebView2Loader.dll goes in beside Kestrane.exe when its
# path is given; without it the program's own loader finds the runtime.
set(KESTRANE_WEBVIEW2_LOADER "" CACHE FILEPATH
  "The WebView2 SDK's x64 WebView2Loader.dll to install beside Kestrane.exe (empty: none)")
find_program(KESTRANE_MAKENSIS makensis)
if(KESTRANE_MAKENSIS AND TARGET kestrane)
  set(KESTRANE_INSTALLER ${CMAKE_BINARY_DIR}/Kestrane-${PROJECT_VERSION}-setup.exe)
  set(loader_define)
  set(loader_file)
  if(KESTRANE_WEBVIEW2_LOADER)
    set(loader_define -DLOADER=${KESTRANE_WEBVIEW2_LOADER})
    set(loader_file ${KESTRANE_WEBVIEW2_LOADER})
  endif()
  add_custom_command(OUTPUT ${KESTRANE_INSTALLER}
    COMMAND ${KESTRANE_MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION} -DPROGRAM_DIR=${CMAKE_BINARY_DIR}
            -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DOUTPUT=${KESTRANE_INSTALLER} ${loader_define}
            ${CMAKE_SOURCE_DIR}/data/windows/kestrane.nsi
    DEPENDS ${CMAKE_SOURCE_DIR}/data/windows/kestrane.nsi kestrane kestrane-pak default_package
            ${CMAKE_SOURCE_DIR}/LICENSE ${CMAKE_SOURCE_DIR}/web/LICENSE ${loader_file}
    COMMENT "The Windows installer")
  add_custom_target(windows_installer ALL DEPENDS ${KESTRANE_INSTALLER})

  # A silent install and uninstall in a Wine prefix of the test's own.
  if(KESTRANE_TESTS)
    add_test(NAME Installer.SilentInstallOpensADrawingAndUninstallsClean
      COMMAND bash ${CMAKE_SOURCE_DIR}/tests/windows/installer/installer_test.sh ${CMAKE_BINARY_DIR})
    set_tests_properties(Installer.SilentInstallOpensADrawingAndUninstallsClean PROPERTIES
      LABELS e2e RUN_SERIAL TRUE TIMEOUT 300 COST 900)
  endif()
endif()
