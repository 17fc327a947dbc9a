#pragma once
// matio plumbing shared by the MAT reader and writer (not part of the API).

#include <QString>

#include <matio.h>

#include <memory>
#include <mutex>

namespace qorvex::fileio {

struct MatCloser {
    void operator()(mat_t* m) const { Mat_Close(m); }
};
using MatPtr = std::unique_ptr<mat_t, MatCloser>;
struct MatVarFree {
    void operator()(matvar_t* v) const { Mat_VarFree(v); }
};
using MatVarPtr = std::unique_ptr<matvar_t, MatVarFree>;

// Routes matio's messages to our log (once per process); the last error
// text of this thread is kept for error messages.
void installMatLogger();
QString takeMatError();

}  // namespace qorvex::fileio
