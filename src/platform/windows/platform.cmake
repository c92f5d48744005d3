# The Windows backend: Win32 windows and dialogs, the Credential Manager and WebView2. Included by
# src/CMakeLists.txt in place of the Linux one.
add_library(kestrane_platform STATIC
  platform/default_extension.cpp
  platform/file_filters.cpp
  platform/windows/app_data.cpp
  platform/windows/detached_process.cpp
  platform/windows/event_loop.cpp
  platform/windows/folders.cpp
  platform/windows/message_box.cpp
  platform/windows/outside.cpp
  platform/windows/owner_only_access.cpp
  platform/windows/page.cpp
  platform/windows/painting.cpp
  platform/windows/process.cpp
  platform/windows/random.cpp
  platform/windows/save_dialog.cpp
  platform/windows/secret_store.cpp
  platform/windows/webview2_loader.cpp
  platform/windows/window.cpp)
target_link_libraries(kestrane_platform PUBLIC kestrane_base
  PRIVATE advapi32 bcrypt comdlg32 ole32 shell32 shlwapi user32)

# Kestrane.exe's resources: icon 1 from the same images as the Linux icons, the manifest (per-monitor
# DPI awareness, UTF-8 as the code page, common controls 6, Windows 10 and 11) and the version.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(icon_images)
foreach(size 16 32 48)
  list(APPEND icon_images ${CMAKE_SOURCE_DIR}/data/icons/hicolor/${size}x${size}/apps/kestrane.png)
endforeach()
set(KESTRANE_ICON_FILE ${CMAKE_CURRENT_BINARY_DIR}/kestrane.ico)
add_custom_command(OUTPUT ${KESTRANE_ICON_FILE}
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tools/make_ico.py ${KESTRANE_ICON_FILE} ${icon_images}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/make_ico.py ${icon_images}
  COMMENT "The program's icon")
add_custom_target(kestrane_icon DEPENDS ${KESTRANE_ICON_FILE})
set(KESTRANE_VERSION_QUAD "${PROJECT_VERSION}.0")
string(REPLACE "." "," KESTRANE_VERSION_COMMAS "${KESTRANE_VERSION_QUAD}")
set(KESTRANE_MANIFEST_FILE ${CMAKE_CURRENT_BINARY_DIR}/kestrane.manifest)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/platform/windows/kestrane.manifest.in ${KESTRANE_MANIFEST_FILE} @ONLY)
set(KESTRANE_WINDOWS_RESOURCES ${CMAKE_CURRENT_BINARY_DIR}/kestrane.rc)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/platform/windows/kestrane.rc.in ${KESTRANE_WINDOWS_RESOURCES} @ONLY)
set_source_files_properties(${KESTRANE_WINDOWS_RESOURCES} PROPERTIES
  OBJECT_DEPENDS "${KESTRANE_ICON_FILE};${KESTRANE_MANIFEST_FILE}")
# The resources as a library of their own, so the window tests carry the same icon.
add_library(kestrane_resources OBJECT ${KESTRANE_WINDOWS_RESOURCES})
add_dependencies(kestrane_resources kestrane_icon)
