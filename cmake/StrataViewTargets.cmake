# strataview_add_test(<name> SOURCES <files...> LIBS <targets...> [GL])
# Builds one GoogleTest executable and registers it with CTest. Widget tests run
# on the offscreen platform; GL tests need a real X display (xvfb-run) and take
# turns on it.
function(strataview_add_test name)
  cmake_parse_arguments(T "GL" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  # Test code gains nothing from heavy optimisation but costs compile time.
  target_compile_options(${name} PRIVATE -O1)
  # HDF5 files are read by the reader program beside the readers.
  add_dependencies(${name} strataview-hdf5-read)
  add_test(NAME ${name} COMMAND ${name})
  set(env "TEST_ARTIFACTS_DIR=${CMAKE_BINARY_DIR}/test-artifacts"
          "STRATAVIEW_BIN_DIR=${CMAKE_BINARY_DIR}/bin"
          "STRATAVIEW_LIB_DIR=${CMAKE_BINARY_DIR}/lib")
  if(NOT T_GL)
    list(APPEND env "QT_QPA_PLATFORM=offscreen")
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 300)
  if(T_GL)
    # The tests on the real display share its pointer and keyboard focus: one
    # runs at a time.
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK display)
  endif()
endfunction()
