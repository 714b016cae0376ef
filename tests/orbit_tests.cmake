# The propagator against the model's published verification set, read from the
# installed python3-sgp4 package by the script.
add_executable(orbit_verification orbit_verification.cpp)
target_link_libraries(orbit_verification PRIVATE bt_orbit)
bt_warnings(orbit_verification)
add_test(NAME orbit_verification COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/orbit_verification.sh $<TARGET_FILE:orbit_verification>)

bt_add_test(orbit_tests
  SOURCES test_orbit_elements.cpp
  LIBS bt_orbit)
