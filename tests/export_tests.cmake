bt_add_test(export_tests
  SOURCES test_export_writers.cpp test_export_files.cpp test_export_pass_csv.cpp test_export_table.cpp
  LIBS bt_export)
