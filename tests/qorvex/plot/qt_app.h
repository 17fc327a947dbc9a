#pragma once
// One QApplication for the widget tests of this binary.

#include <QApplication>

inline QApplication& qtApp() {
    static int argc = 1;
    static char name[] = "test_qorvex_plot";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}
