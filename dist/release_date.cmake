# From BT_RELEASE_DATE (YYYY-MM-DD): BT_RELEASE_DATE_TEXT as the about window shows it
# ("19 June 2016") and BT_RELEASE_DATE_RFC2822 for the Debian changelog, whose day of the
# week must be right.
if(NOT BT_RELEASE_DATE MATCHES "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
  message(FATAL_ERROR "BT_RELEASE_DATE must be YYYY-MM-DD, not '${BT_RELEASE_DATE}'")
endif()
set(_bt_year "${CMAKE_MATCH_1}")
set(_bt_month "${CMAKE_MATCH_2}")
set(_bt_day "${CMAKE_MATCH_3}")
# Without leading zeros: "08" is no number to math(EXPR), and the text says "9 June".
string(REGEX REPLACE "^0" "" _bt_month "${_bt_month}")
string(REGEX REPLACE "^0" "" _bt_day "${_bt_day}")
set(_bt_months January February March April May June July August September October November December)
math(EXPR _bt_index "${_bt_month} - 1")
list(GET _bt_months ${_bt_index} _bt_month_name)
string(SUBSTRING "${_bt_month_name}" 0 3 _bt_month_short)
set(BT_RELEASE_DATE_TEXT "${_bt_day} ${_bt_month_name} ${_bt_year}")

# Zeller's congruence: 0 is Saturday. January and February count as months 13 and 14 of
# the year before.
set(_bt_m ${_bt_month})
set(_bt_y ${_bt_year})
if(_bt_m LESS 3)
  math(EXPR _bt_m "${_bt_m} + 12")
  math(EXPR _bt_y "${_bt_y} - 1")
endif()
math(EXPR _bt_weekday "(${_bt_day} + (13 * (${_bt_m} + 1)) / 5 + ${_bt_y} % 100 + (${_bt_y} % 100) / 4 + (${_bt_y} / 100) / 4 + 5 * (${_bt_y} / 100)) % 7")
set(_bt_weekdays Sat Sun Mon Tue Wed Thu Fri)
list(GET _bt_weekdays ${_bt_weekday} _bt_weekday_name)
if(_bt_day LESS 10)
  set(_bt_day_2 "0${_bt_day}")
else()
  set(_bt_day_2 "${_bt_day}")
endif()
set(BT_RELEASE_DATE_RFC2822 "${_bt_weekday_name}, ${_bt_day_2} ${_bt_month_short} ${_bt_year} 00:00:00 +0000")
