# Hostile inputs, failing disks and the regressions the fuzz targets found.
bt_add_test(robustness_tests
  SOURCES test_robustness_files.cpp test_robustness_disks.cpp test_robustness_settings.cpp
          test_robustness_fuzz_findings.cpp
  LIBS bt_input bt_export)
