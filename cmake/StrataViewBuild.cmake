# One narrow precompiled header of the Qt classes nearly every window source
# uses, built once and reused by the widget libraries (their compile flags
# match: shared-library code, the same Qt modules). A whole-module header
# (<QtWidgets/QtWidgets>) costs more to load in each source than it saves.
add_library(strataview_qt_pch OBJECT ${CMAKE_CURRENT_LIST_DIR}/strataview_qt_pch.cpp)
target_link_libraries(strataview_qt_pch PUBLIC Qt6::Widgets)
target_precompile_headers(strataview_qt_pch PRIVATE
  <QtCore/QObject> <QtCore/QPointer> <QtCore/QString> <QtCore/QStringList> <QtCore/QLoggingCategory>
  <QtCore/QTimer> <QtWidgets/QWidget> <QtWidgets/QComboBox> <QtWidgets/QSpinBox> <QtWidgets/QLabel>
  <QtWidgets/QStatusBar> <QtWidgets/QProgressDialog> <memory> <vector> <functional>)

# strataview_reuse_qt_pch(<targets...>)
function(strataview_reuse_qt_pch)
  foreach(target ${ARGN})
    target_precompile_headers(${target} REUSE_FROM strataview_qt_pch)
  endforeach()
endfunction()

# -O2 everywhere; -O3 only on the kernels whose benchmarks show the gain
# (bench/): data-processing kernels, array statistics and the file layer's
# conversions (the B-frame image mapping sets its own, qorvex/plot).
set(STRATAVIEW_O3_SOURCES
  qorvex/core/array_stats.cpp
  qorvex/utils/utilsDataProcessing_flatten.cpp qorvex/utils/utilsDataProcessing_surface.cpp
  qorvex/utils/utilsDataProcessing_roll.cpp qorvex/utils/utilsDataProcessing_roi.cpp
  qorvex/utils/utilsDataProcessing_enface.cpp
  qorvex/utils/fileio_common.cpp qorvex/utils/fileio_mat_read.cpp qorvex/utils/fileio_tiff.cpp
  qorvex/utils/fileio_hdf5.cpp qorvex/utils/fileio_qvd.cpp qorvex/utils/qvd_layout.cpp)
# Called last: the sanitizer build of the readers (tests/qorvex/fileio)
# compiles the same sources and gets the same options.
function(strataview_optimise_kernels)
  set(also)
  if(STRATAVIEW_BUILD_TESTS)
    set(also ${PROJECT_SOURCE_DIR}/tests/qorvex/fileio)
  endif()
  foreach(source ${STRATAVIEW_O3_SOURCES})
    get_filename_component(dir ${PROJECT_SOURCE_DIR}/${source} DIRECTORY)
    set_source_files_properties(${PROJECT_SOURCE_DIR}/${source} DIRECTORY ${dir} ${also}
                                PROPERTIES COMPILE_OPTIONS -O3)
  endforeach()
endfunction()
