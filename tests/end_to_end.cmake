# Tests of the built tarnidx.dll: its shape as a host sees it, and the whole
# system end to end under Wine (the replay host driving the DLL into the
# stand-in server). One executable each, run as one test each: every Wine
# start costs seconds, and the end-to-end tests start processes of their own.

add_executable(tarnidx_dll_shape_test tarnidx/dll_shape_test.cpp)
target_link_libraries(tarnidx_dll_shape_test PRIVATE version GTest::gtest_main)
add_dependencies(tarnidx_dll_shape_test tarnidx)
add_test(NAME dll_shape COMMAND tarnidx_dll_shape_test)

add_executable(tarnidx_end_to_end_test
  tarnidx/end_to_end_test.cpp
  tarnidx/transcript_test.cpp
)
target_link_libraries(tarnidx_end_to_end_test PRIVATE replay_transcript shlwapi oleaut32 ole32
  GTest::gtest_main)
add_dependencies(tarnidx_end_to_end_test
  tarnidx tarnidx_replay tarnidx_standin_server tarnidx_standin_register)
add_test(NAME end_to_end COMMAND tarnidx_end_to_end_test)

# The DLL under load, faults and bad input: about a minute of Wine, one test. The
# formatting's literal model predicts what the converted texts must be.
add_executable(tarnidx_reliability_tests
  tarnidx/reliability_test.cpp
  format/literal_model.cpp
)
target_link_libraries(tarnidx_reliability_tests PRIVATE shlwapi oleaut32 ole32 advapi32
  GTest::gtest_main)
add_dependencies(tarnidx_reliability_tests
  tarnidx tarnidx_replay tarnidx_standin_server tarnidx_standin_register)
add_test(NAME reliability COMMAND tarnidx_reliability_tests)
# Each replay in it ends itself within its own bound; this is the backstop.
set_tests_properties(reliability PROPERTIES TIMEOUT 1200)

# Messages drawn at random through the real DLL, checked against the rules:
# about 20 s here; any length, and any seed, from the command line.
add_executable(tarnidx_random_replay_test
  tarnidx/random_replay_test.cpp
  format/literal_model.cpp
)
target_link_libraries(tarnidx_random_replay_test PRIVATE shlwapi oleaut32 ole32 advapi32 GTest::gtest)
add_dependencies(tarnidx_random_replay_test
  tarnidx tarnidx_replay tarnidx_standin_server tarnidx_standin_register)
add_test(NAME random_replay COMMAND tarnidx_random_replay_test --seconds=20)
set_tests_properties(random_replay PROPERTIES TIMEOUT 300)
