# Forwarding frames to telemetry servers: the form, the queue and its sender against an
# HTTP server the tests run, and beacon-decode --kiss-tcp --sids as a separate process.
bt_add_test(sids_tests
  SOURCES test_sids_form.cpp test_sids_sender.cpp test_sids_cli.cpp
  LIBS bt_sids SQLite::SQLite3)
target_compile_definitions(sids_tests PRIVATE BT_BEACON_DECODE="$<TARGET_FILE:beacon-decode>")
add_dependencies(sids_tests beacon-decode)
