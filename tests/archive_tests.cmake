# The PostgreSQL archive, against a server the tests start in a temporary folder.
bt_add_test(archive_tests
  SOURCES test_archive.cpp
  LIBS bt_archive bt_input PostgreSQL::PostgreSQL)
target_compile_definitions(archive_tests PRIVATE BT_BEACON_DECODE="$<TARGET_FILE:beacon-decode>")
add_dependencies(archive_tests beacon-decode)
