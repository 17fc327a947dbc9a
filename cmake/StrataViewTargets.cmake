# strataview_register_test(<name> <shards> <gl> <env>...)
# Registers the GoogleTest executable <name> with CTest, its tests split into
# <shards> CTest tests (<name> and <name>_1 … <name>_<shards-1>) that run side
# by side when <shards> is more than 1; tests on the real display (<gl> true)
# share its pointer and keyboard focus and run one at a time.
function(strataview_register_test name shards gl)
  if(NOT shards)
    set(shards 1)
  endif()
  math(EXPR last "${shards} - 1")
  foreach(shard RANGE ${last})
    set(test ${name})
    set(env ${ARGN})
    if(shard GREATER 0)
      set(test ${name}_${shard})
    endif()
    if(shards GREATER 1)
      list(APPEND env "GTEST_TOTAL_SHARDS=${shards}" "GTEST_SHARD_INDEX=${shard}")
    endif()
    add_test(NAME ${test} COMMAND ${name})
    set_tests_properties(${test} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 300)
    if(gl)
      set_tests_properties(${test} PROPERTIES RESOURCE_LOCK display)
    endif()
  endforeach()
endfunction()

# strataview_add_test(<name> SOURCES <files...> LIBS <targets...> [GL] [SHARDS <n>])
# Builds one GoogleTest executable and registers it with CTest. Widget tests run
# on the offscreen platform; GL tests need a real X display (xvfb-run) and take
# turns on it. With SHARDS, its tests are split into that many CTest tests.
function(strataview_add_test name)
  cmake_parse_arguments(T "GL" "SHARDS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  # Test code gains nothing from heavy optimisation but costs compile time.
  target_compile_options(${name} PRIVATE -O1)
  # HDF5 files are read by the reader program beside the readers.
  add_dependencies(${name} strataview-file-read)
  set(env "TEST_ARTIFACTS_DIR=${CMAKE_BINARY_DIR}/test-artifacts"
          "STRATAVIEW_BIN_DIR=${CMAKE_BINARY_DIR}/bin"
          "STRATAVIEW_LIB_DIR=${CMAKE_BINARY_DIR}/lib")
  if(NOT T_GL)
    list(APPEND env "QT_QPA_PLATFORM=offscreen")
  endif()
  strataview_register_test(${name} "${T_SHARDS}" "${T_GL}" ${env})
endfunction()
