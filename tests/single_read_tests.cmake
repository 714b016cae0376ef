# Each input read once by beacon-decode, whatever the outputs: the CSV, the telemetry-server
# queue (an HTTP server the test runs) and the archive (a PostgreSQL server it starts).
bt_add_test(single_read_tests
  SOURCES test_cli_single_read.cpp
  LIBS bt_input PostgreSQL::PostgreSQL)
target_compile_definitions(single_read_tests PRIVATE BT_BEACON_DECODE="$<TARGET_FILE:beacon-decode>")
add_dependencies(single_read_tests beacon-decode)
