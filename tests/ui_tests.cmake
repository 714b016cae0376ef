# Tests of the window. They run on Qt's offscreen platform, with a main of their own that
# creates the QApplication.
find_package(Qt6 REQUIRED COMPONENTS Test Network DBus)
add_executable(ui_tests
  ui_test_main.cpp
  test_ui_layout.cpp
  test_ui_settings.cpp
  test_ui_record_view.cpp
  test_ui_chart.cpp
  test_ui_chart_pointer.cpp
  test_ui_chart_pixels.cpp
  test_ui_loading.cpp
  test_ui_load_controller.cpp
  test_ui_satnogs.cpp
  test_ui_exports.cpp
  test_ui_table.cpp
  test_ui_snapshot.cpp
  test_ui_about.cpp
  test_ui_accessibility.cpp
  test_ui_live.cpp
  test_ui_attention.cpp
  test_ui_passes.cpp
  test_ui_limit_events.cpp
  test_ui_program.cpp
  test_ui_theme.cpp
  test_ui_keyboard.cpp
  test_ui_trends.cpp
  test_ui_limit_marks.cpp
  test_ui_archive.cpp
  test_ui_sids.cpp
  test_ui_orbit.cpp)
target_link_libraries(ui_tests PRIVATE bt_ui bt_sids Qt6::Test Qt6::Network Qt6::DBus GTest::gtest GTest::gmock)
target_compile_definitions(ui_tests PRIVATE QT_NO_CAST_FROM_ASCII BT_BEACON_TELEMETRY="$<TARGET_FILE:beacon-telemetry>"
                                           BT_SAMPLES_DIR="${PROJECT_SOURCE_DIR}/samples")
# The logs of tests/data, for the tests that load one.
set_source_files_properties(test_ui_passes.cpp PROPERTIES COMPILE_DEFINITIONS BT_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data")
# The window's picture at its size is compared with the one drawn before it could grow.
set_source_files_properties(test_ui_layout.cpp PROPERTIES COMPILE_DEFINITIONS
  "BT_TEST_DATA_DIR=\"${CMAKE_CURRENT_SOURCE_DIR}/data\";BT_SAMPLES_DIR=\"${PROJECT_SOURCE_DIR}/samples\";BT_UI_SCREENSHOT=\"$<TARGET_FILE:ui-screenshot>\"")
add_dependencies(ui_tests ui-screenshot)
add_dependencies(ui_tests beacon-telemetry)
bt_warnings(ui_tests)
gtest_discover_tests(ui_tests DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
# The software centre's metadata must validate without an error.
find_program(BT_APPSTREAMCLI appstreamcli REQUIRED)
add_test(NAME dist.MetainfoValidates
         COMMAND ${BT_APPSTREAMCLI} validate --no-net ${BT_DIST_OUT}/${BT_APP_ID}.metainfo.xml)
# The window's man page tells each window the View menu opens, and their keys.
add_test(NAME dist.ManPageTellsEveryWindow
         COMMAND sh -c "for w in 'B Trends' 'B Passes' 'B Limit Events' 'B Trends window' 'B Passes and Limit Events windows'; do grep -q \"^.\$w\$\" \"$1\" || { echo \"no section $w\"; exit 1; }; done"
                 sh ${BT_DIST_OUT}/beacon-telemetry.1)
