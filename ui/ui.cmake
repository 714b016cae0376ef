# The window (Qt 6 Widgets, Network for live reception, DBus for desktop notifications, Svg
# for saved trend images, and QCustomPlot), the program and its screenshot tool.
find_package(Qt6 REQUIRED COMPONENTS Widgets PrintSupport Network DBus Svg)
find_package(QCustomPlotQt6 REQUIRED)

add_library(bt_ui STATIC
  about_window.cpp about_window.h
  app_icon.cpp app_icon.h
  archive_commands.cpp archive_commands.h
  archive_dialog.cpp archive_dialog.h
  channel_chart.cpp channel_chart.h
  chart_view.cpp chart_view.h
  connect_dialog.cpp connect_dialog.h
  desktop_palettes.h
  dialogs.cpp dialogs.h
  exports.cpp
  frame_log_view.cpp frame_log_view.h
  layout.cpp layout.h
  live_attention.cpp live_attention.h
  live_connection.cpp live_connection.h
  limit_marks.cpp limit_marks.h
  live_view.cpp live_view.h
  load_controller.cpp load_controller.h
  main_controls.h
  main_window.cpp main_window.h main_window_orbit.cpp
  passes_window.cpp passes_window.h passes_orbit.cpp
  limit_events_window.cpp limit_events_window.h
  window_memory.cpp window_memory.h
  follow_range.cpp follow_range.h
  orbit_commands.cpp orbit_commands.h
  upcoming_passes_window.cpp upcoming_passes_window.h
  record_view.cpp record_view.h
  sids_relay.cpp sids_relay.h
  snapshot.cpp
  trends_window.cpp trends_window.h trends_orbit.cpp
  ui_support.cpp ui_support.h
  user_folders.cpp user_folders.h)
set_target_properties(bt_ui PROPERTIES AUTOMOC ON)
# The window opens, stores and follows the shared archive.
if(NOT BT_ARCHIVE)
  message(FATAL_ERROR "the window needs the archive: configure with BT_ARCHIVE=ON, or BT_BUILD_UI=OFF")
endif()
target_link_libraries(bt_ui PUBLIC bt_input bt_export bt_archive bt_sids Qt6::Widgets Qt6::PrintSupport Qt6::Network Qt6::DBus Qt6::Svg QCustomPlotQt6::QCustomPlotQt6)
target_compile_definitions(bt_ui PUBLIC QCUSTOMPLOT_USE_LIBRARY PRIVATE QT_NO_CAST_FROM_ASCII BT_APP_ID="${BT_APP_ID}")
bt_warnings(bt_ui)

add_executable(beacon-telemetry ${PROJECT_SOURCE_DIR}/app/main.cpp)
target_link_libraries(beacon-telemetry PRIVATE bt_ui)
target_compile_definitions(beacon-telemetry PRIVATE QT_NO_CAST_FROM_ASCII)
bt_warnings(beacon-telemetry)

# Renders the real window, filled from a log or from generated records, into a PNG.
add_executable(ui-screenshot ${PROJECT_SOURCE_DIR}/app/screenshot_tool.cpp)
target_link_libraries(ui-screenshot PRIVATE bt_ui)
target_compile_definitions(ui-screenshot PRIVATE QT_NO_CAST_FROM_ASCII)
bt_warnings(ui-screenshot)
target_compile_definitions(ui-screenshot PRIVATE BT_SAMPLES_DIR="${PROJECT_SOURCE_DIR}/samples")

# Writes the icon the window draws into a hicolor theme folder for installing.
find_package(Qt6 REQUIRED COMPONENTS Svg)
add_executable(bt-icons ${PROJECT_SOURCE_DIR}/app/icon_tool.cpp)
target_link_libraries(bt-icons PRIVATE bt_ui Qt6::Svg)
target_compile_definitions(bt-icons PRIVATE QT_NO_CAST_FROM_ASCII)
bt_warnings(bt-icons)
set(BT_ICON_FILES
  ${BT_ICON_FOLDER}/hicolor/48x48/apps/${BT_APP_ID}.png
  ${BT_ICON_FOLDER}/hicolor/128x128/apps/${BT_APP_ID}.png
  ${BT_ICON_FOLDER}/hicolor/256x256/apps/${BT_APP_ID}.png
  ${BT_ICON_FOLDER}/hicolor/scalable/apps/${BT_APP_ID}.svg)
add_custom_command(OUTPUT ${BT_ICON_FILES}
  COMMAND bt-icons ${BT_ICON_FOLDER} ${BT_APP_ID}
  DEPENDS bt-icons
  COMMENT "Drawing the installed icons")
add_custom_target(bt_icons ALL DEPENDS ${BT_ICON_FILES})
