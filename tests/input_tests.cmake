bt_add_test(input_tests
  SOURCES test_input_kiss.cpp test_input_kiss_framing.cpp test_input_hexdump.cpp test_input_loading.cpp test_input_samples.cpp
          test_input_satnogs.cpp test_input_reads.cpp test_input_live.cpp test_input_host_port.cpp
          test_input_fan_out.cpp
  LIBS bt_input bt_export)
