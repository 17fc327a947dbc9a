#pragma once
// The catalogue's small Python helper module (private to script_catalog).
// Call with the GIL held.

#include <pybind11/pybind11.h>

namespace script_catalog::detail {

// The helper module, made on first use and kept in sys.modules under
// "_qorvex_script_catalog". Its functions:
//   validate(code) -> ("ok", None) | ("syntax", info) | ("error", summary)
//   import_script(module_name, path) -> ("ok", [(name, fn), ...]) | ("nospec", None)
//                                     | ("syntax", info) | ("error", summary)
//   source(fn) -> ("ok", text) | ("missing", None) | ("error", summary)
//   accepts_progress(fn) -> bool
//   LoaderStopped: the exception a loader sees when the host stops it
// where info = (lineno, msg, text, offset, str(e)).
pybind11::module_ helperModule();

}  // namespace script_catalog::detail
