# The built program as a whole process: its window under Xvfb, and the
# start-up failure without a display.
add_test(NAME program.window_and_start_failure
         COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/window_program_test.sh $<TARGET_FILE:dunmar>)
set_tests_properties(program.window_and_start_failure PROPERTIES LABELS e2e TIMEOUT 300)
