# The window (Qt 6 Widgets and QCustomPlot), the program and its screenshot tool.
find_package(Qt6 REQUIRED COMPONENTS Widgets PrintSupport)
find_package(QCustomPlotQt6 REQUIRED)

add_library(bt_ui STATIC
  about_window.cpp about_window.h
  app_icon.cpp app_icon.h
  channel_chart.cpp channel_chart.h
  channel_view.cpp
  dialogs.cpp dialogs.h
  exports.cpp
  layout.cpp layout.h
  load_run.h loading.cpp
  main_window.cpp main_window.h
  record_view.cpp
  snapshot.cpp
  ui_support.cpp ui_support.h)
set_target_properties(bt_ui PROPERTIES AUTOMOC ON)
target_link_libraries(bt_ui PUBLIC bt_input bt_export Qt6::Widgets Qt6::PrintSupport QCustomPlotQt6::QCustomPlotQt6)
target_compile_definitions(bt_ui PUBLIC QCUSTOMPLOT_USE_LIBRARY PRIVATE QT_NO_CAST_FROM_ASCII)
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
