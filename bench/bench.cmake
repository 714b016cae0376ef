# Benchmark programs (Google Benchmark). They are built with everything else but never
# registered with ctest: scripts/bench.sh runs every bin/bench_* program and gathers the
# result rows they print.
find_package(benchmark REQUIRED)

add_library(bt_bench_support STATIC bench_support.cpp)
target_link_libraries(bt_bench_support PUBLIC bt_input benchmark::benchmark)
bt_warnings(bt_bench_support)

add_executable(bench_input bench_input.cpp)
target_link_libraries(bench_input PRIVATE bt_bench_support bt_input)

add_executable(bench_satnogs bench_satnogs.cpp)
target_link_libraries(bench_satnogs PRIVATE bt_bench_support bt_input)

add_executable(bench_core bench_core.cpp)
target_link_libraries(bench_core PRIVATE bt_bench_support bt_core bt_export)

add_executable(bench_cli bench_cli.cpp)
target_link_libraries(bench_cli PRIVATE bt_bench_support)
target_compile_definitions(bench_cli PRIVATE BT_BEACON_DECODE="$<TARGET_FILE:beacon-decode>")
add_dependencies(bench_cli beacon-decode)

foreach(target bench_input bench_satnogs bench_core bench_cli)
  bt_warnings(${target})
endforeach()

# The archive against a PostgreSQL server of its own, as the archive's tests start one.
if(BT_ARCHIVE)
  add_executable(bench_archive bench_archive.cpp)
  target_link_libraries(bench_archive PRIVATE bt_bench_support bt_archive PostgreSQL::PostgreSQL)
  target_compile_definitions(bench_archive PRIVATE BT_BEACON_DECODE="$<TARGET_FILE:beacon-decode>")
  add_dependencies(bench_archive beacon-decode)
  bt_warnings(bench_archive)
endif()

# File > Open from Archive in a real window against a PostgreSQL server of its own: from the
# command to the painted records, with an archive of 1.5 million frames. Runs on Qt's
# offscreen platform unless QT_QPA_PLATFORM names another.
if(BT_ARCHIVE AND TARGET bt_ui)
  add_executable(bench_archive_window bench_archive_window.cpp)
  target_link_libraries(bench_archive_window PRIVATE bt_bench_support bt_ui bt_archive PostgreSQL::PostgreSQL)
  target_compile_definitions(bench_archive_window PRIVATE QT_NO_CAST_FROM_ASCII)
  bt_warnings(bench_archive_window)
endif()

# The telemetry servers' sender against a loopback HTTP server of its own, beside a
# Python urllib loop (python3) posting the same forms.
add_executable(bench_sids bench_sids.cpp)
target_link_libraries(bench_sids PRIVATE bt_bench_support bt_sids)
bt_warnings(bench_sids)

# The orbit model beside satellite.js, which it installs with npm into the build folder.
add_executable(bench_orbit bench_orbit.cpp)
target_link_libraries(bench_orbit PRIVATE bt_bench_support bt_orbit)
target_compile_definitions(bench_orbit PRIVATE BT_SAMPLES_DIR="${PROJECT_SOURCE_DIR}/samples"
                                               BT_BENCH_ORBIT_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/bench_orbit.mjs"
                                               BT_SATELLITE_JS_DIR="${PROJECT_BINARY_DIR}/satellite-js")
bt_warnings(bench_orbit)

# A network-sized day of the archive: minutes, not seconds; kept out of ctest like every
# benchmark.
if(BT_ARCHIVE)
  add_executable(bench_archive_day bench_archive_day.cpp)
  target_link_libraries(bench_archive_day PRIVATE bt_bench_support bt_archive PostgreSQL::PostgreSQL)
  bt_warnings(bench_archive_day)
endif()

# The orbit geometry: placing a full store of records, and 48 hours of passes.
add_executable(bench_orbit_sky bench_orbit_sky.cpp)
target_link_libraries(bench_orbit_sky PRIVATE bt_bench_support bt_orbit)
bt_warnings(bench_orbit_sky)
