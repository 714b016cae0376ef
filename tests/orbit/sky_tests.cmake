# The orbit geometry against Debian's python3-skyfield and python3-astropy: orbit_probe
# prints what the program computes, compare_skyfield.py computes the same with them and
# prints each case beside its limit.
add_executable(orbit_probe orbit/orbit_probe.cpp)
target_link_libraries(orbit_probe PRIVATE bt_orbit)
bt_warnings(orbit_probe)
add_test(NAME orbit_vs_skyfield
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/orbit/compare_skyfield.py $<TARGET_FILE:orbit_probe>
                 ${PROJECT_SOURCE_DIR}/samples/orbital_elements.tle)
set_tests_properties(orbit_vs_skyfield PROPERTIES TIMEOUT 600)
