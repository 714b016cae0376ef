#!/usr/bin/env bash
# Prints ON when Qt 6 Widgets and QCustomPlot are installed, so the window and its tests
# can be built, and OFF otherwise: the value for -DBT_BUILD_UI.
if compgen -G "/usr/lib/*/cmake/Qt6Widgets/Qt6WidgetsConfig.cmake" >/dev/null &&
   compgen -G "/usr/lib/*/cmake/QCustomPlotQt6/*.cmake" >/dev/null; then
  echo ON
else
  echo OFF
fi
