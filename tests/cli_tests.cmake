# The command-line decoder, run as a separate process on logs the tests write.
bt_add_test(cli_tests
  SOURCES test_cli_beacon_decode.cpp test_cli_live.cpp test_cli_passes.cpp test_cli_limits.cpp test_cli_predict.cpp
  LIBS bt_input bt_export)
target_compile_definitions(cli_tests PRIVATE BT_BEACON_DECODE="$<TARGET_FILE:beacon-decode>"
                                            BT_BEACON_DECODE_MAN="${BT_DIST_OUT}/beacon-decode.1"
                                            BT_SCRIPTS_DIR="${PROJECT_SOURCE_DIR}/scripts")
if(BT_ARCHIVE)
  target_compile_definitions(cli_tests PRIVATE BT_HAVE_ARCHIVE)
endif()
add_dependencies(cli_tests beacon-decode)
