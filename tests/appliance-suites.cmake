# Run after appliance_tests is built: writes the ctest entries for its
# suites into OUT, one entry, and so one boot of the virtual appliance, per
# group of suites: a suite belongs to the suite whose name begins its own
# (ApplianceDisksAfterwards to ApplianceDisks), since they share a boot.
# Usage: cmake -D EXE=appliance_tests -D OUT=file -P appliance-suites.cmake
execute_process(COMMAND "${EXE}" --gtest_list_tests OUTPUT_VARIABLE listing
                COMMAND_ERROR_IS_FATAL ANY)
# Suite lines: "Suite." or "Prefix/Suite.", perhaps with "  # TypeParam..."
string(REGEX MATCHALL "(^|\n)([^ \n/]+/)?[^ \n/.]+\\.(  #[^\n]*)?(\n|$)" lines "${listing}")
set(suites)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^\n?([^ /]+/)?([^ .]+)\\..*" "\\2" suite "${line}")
  list(APPEND suites "${suite}")
endforeach()
list(REMOVE_DUPLICATES suites)
set(groups)
foreach(suite IN LISTS suites)
  set(own TRUE)
  foreach(other IN LISTS suites)
    string(FIND "${suite}" "${other}" at)
    if(at EQUAL 0 AND NOT other STREQUAL suite)
      set(own FALSE)
    endif()
  endforeach()
  if(own)
    list(APPEND groups "${suite}")
  endif()
endforeach()
if(NOT groups)
  message(FATAL_ERROR "no suites in ${EXE}")
endif()
set(entries "")
foreach(group IN LISTS groups)
  # The look on every disk of the catalogue boots nothing, but runs the
  # emulator once for each disk.
  set(timeout 300)
  if(group STREQUAL "ApplianceLook")
    set(timeout 900)
  endif()
  string(APPEND entries "add_test(${group} \"${EXE}\" \"--gtest_filter=${group}*:*/${group}*\")\n"
         "set_tests_properties(${group} PROPERTIES LABELS appliance TIMEOUT ${timeout})\n")
endforeach()
file(WRITE "${OUT}" "${entries}")
