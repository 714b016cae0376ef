# The PostgreSQL archive, against a server the tests start in a temporary folder.
bt_add_test(archive_tests
  SOURCES test_archive.cpp
  LIBS bt_archive bt_input PostgreSQL::PostgreSQL)
