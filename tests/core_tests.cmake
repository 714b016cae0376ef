bt_add_test(core_tests
  SOURCES test_core_decoder.cpp test_core_format.cpp test_core_settings.cpp test_core_date_time.cpp test_core_limits.cpp test_core_attention.cpp test_core_passes.cpp test_core_trend_series.cpp
  LIBS bt_core)
