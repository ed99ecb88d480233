# The built program's set-up as a whole process: the worker folder and status
# file, the heartbeat's rewrite after 30 seconds, its thread, and the set-up
# failures that do and do not stop the program. About 40 seconds.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME program.heartbeat_and_setup
         COMMAND xvfb-run -a -s "-screen 0 1280x1024x24" ${Python3_EXECUTABLE}
                 ${CMAKE_CURRENT_LIST_DIR}/heartbeat_process_test.py $<TARGET_FILE:dunmar>)
set_tests_properties(program.heartbeat_and_setup PROPERTIES LABELS e2e TIMEOUT 300)
