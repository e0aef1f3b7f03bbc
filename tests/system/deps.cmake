# The dependency smoke test: the board program that calls the disassembler
# and the compressor must report success and reset the board.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME system.deps_smoke
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/run_image.py
    --image ${QK_TARGET_DIR}/images/deps_smoke.bin --timeout 60
    --expect "deps smoke: ok" --expect-exit)
set_tests_properties(system.deps_smoke PROPERTIES TIMEOUT 90)
