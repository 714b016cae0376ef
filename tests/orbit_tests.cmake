# The propagator against the model's published verification set, read from the
# installed python3-sgp4 package by the script.
add_executable(orbit_verification orbit_verification.cpp)
target_link_libraries(orbit_verification PRIVATE bt_orbit)
bt_warnings(orbit_verification)
add_test(NAME orbit_verification COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/orbit_verification.sh $<TARGET_FILE:orbit_verification>)

bt_add_test(orbit_tests
  SOURCES test_orbit_elements.cpp test_orbit_fast_math.cpp
  LIBS bt_orbit)

# beacon-decode's orbit options, run as a separate process.
bt_add_test(orbit_cli_tests
  SOURCES test_cli_orbit.cpp
  LIBS bt_core)
target_compile_definitions(orbit_cli_tests PRIVATE BT_BEACON_DECODE="$<TARGET_FILE:beacon-decode>")
add_dependencies(orbit_cli_tests beacon-decode)
