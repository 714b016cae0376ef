# The window's own figures: a whole load of 10000 beacons, channel switch, bar/line toggle,
# a step of the record selector, start-up to the first paint and resident memory; the
# frame log under floods and Escape during a long load. Runs on
# Qt's offscreen platform unless QT_QPA_PLATFORM names another.
if(TARGET bt_bench_support AND TARGET bt_ui)
  add_executable(bench_window bench_window.cpp)
  target_link_libraries(bench_window PRIVATE bt_bench_support bt_ui)
  target_compile_definitions(bench_window PRIVATE QT_NO_CAST_FROM_ASCII)
  bt_warnings(bench_window)
endif()

# The window during loads of 1 GB: repaint gaps, Escape to the load's end, peak memory.
if(TARGET bt_bench_support AND TARGET bt_ui)
  add_executable(bench_loading bench_loading.cpp)
  target_link_libraries(bench_loading PRIVATE bt_bench_support bt_ui)
  target_compile_definitions(bench_loading PRIVATE QT_NO_CAST_FROM_ASCII)
  bt_warnings(bench_loading)
endif()

# The trends window: opening it with 10000 records in 8 panels, a zoom and a pan step.
if(TARGET bt_bench_support AND TARGET bt_ui)
  add_executable(bench_trends bench_trends.cpp)
  target_link_libraries(bench_trends PRIVATE bt_bench_support bt_ui)
  target_compile_definitions(bench_trends PRIVATE QT_NO_CAST_FROM_ASCII)
  bt_warnings(bench_trends)
endif()
