/*
 * Keeps a small Python module inside the interpreter and hands it to C++ callers. The first call
 * runs the embedded source in a new module and registers it in sys.modules, and later calls find
 * it there. The validate, import_script and source functions turn exceptions into tagged tuples,
 * so a script that calls sys.exit() while it is imported comes back as an "error" tuple.
 */
#include "utils/script_catalog_python.h"

#include <pybind11/eval.h>

namespace py = pybind11;

namespace script_catalog::detail {

namespace {

// Both the module's name and its key in sys.modules, so that the lookup and the registration in
// helperModule agree.
constexpr char kModuleName[] = "_qorvex_script_catalog";

// import_script takes the script out of sys.modules again even when it fails. It prefers functions
// whose code comes from the script's own file, and falls back to the imported ones when there are
// none of its own.
constexpr char kSource[] = R"PY(
import ast
import importlib.machinery
import importlib.util
import inspect
import os
import sys
import traceback


class LoaderStopped(BaseException):
    """Raised inside a loader when the host stops the load."""


def _summary(error):
    text = "".join(traceback.format_exception_only(type(error), error)).strip()
    return text or str(error)


def _syntax(error):
    return ("syntax", (error.lineno, error.msg, error.text, error.offset, str(error)))


def validate(code):
    try:
        compile(code, "<unknown>", "exec", ast.PyCF_ONLY_AST, dont_inherit=True)
    except SyntaxError as error:
        return _syntax(error)
    except BaseException as error:
        return ("error", _summary(error))
    return ("ok", None)


def import_script(module_name, path):
    try:
        spec = importlib.util.spec_from_file_location(module_name, path)
        if spec is None or spec.loader is None:
            return ("nospec", None)
        module = importlib.util.module_from_spec(spec)
        sys.modules[module_name] = module
        try:
            if isinstance(spec.loader, importlib.machinery.SourceFileLoader):
                # Always compiled from the source: no cached bytecode is used.
                code = compile(spec.loader.get_data(path), path, "exec", dont_inherit=True)
                exec(code, module.__dict__)
            else:
                spec.loader.exec_module(module)
        finally:
            sys.modules.pop(module_name, None)
        target = os.path.realpath(path)
        members = inspect.getmembers(module, inspect.isfunction)
        own = []
        for name, function in members:
            try:
                if os.path.realpath(function.__code__.co_filename) == target:
                    own.append((name, function))
            except (TypeError, ValueError, OSError):
                pass
        return ("ok", own or members)
    except SyntaxError as error:
        return _syntax(error)
    except BaseException as error:
        return ("error", _summary(error))


def source(function):
    try:
        return ("ok", inspect.getsource(function))
    except (OSError, TypeError):
        return ("missing", None)
    except BaseException as error:
        return ("error", _summary(error))


def accepts_progress(function):
    try:
        parameter = inspect.signature(function).parameters.get("progress_callback")
    except (TypeError, ValueError):
        return False
    return parameter is not None and parameter.kind in (parameter.POSITIONAL_OR_KEYWORD, parameter.KEYWORD_ONLY)
)PY";

}  // namespace

py::module_ helperModule() {
    const py::dict modules = py::module_::import("sys").attr("modules");
    if (modules.contains(kModuleName)) return modules[kModuleName].cast<py::module_>();
    py::module_ module = py::module_::import("types").attr("ModuleType")(kModuleName);
    module.attr("__builtins__") = py::module_::import("builtins");
    // The module's dictionary serves as the globals, which makes every function of the source an
    // attribute of the module.
    py::exec(kSource, module.attr("__dict__"));
    // Registered only once the source has run: if py::exec throws, no half-filled module stays
    // behind and the next call starts afresh.
    modules[kModuleName] = module;
    return module;
}

}  // namespace script_catalog::detail
