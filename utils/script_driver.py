# The loader process: imports loader scripts and calls their functions for the
# window, which talks to it over the socket on descriptor 3 (requests and
# replies are frames: a 4-byte little-endian length, then UTF-8 JSON).
# Everything a script does stays in this process; the window copies each
# array of a result out of this process's memory (process_vm_readv) at the
# address the reply gives, while the array is held here until the next
# request. As it copies a large array, the window sends {"op": "release"}
# frames (no reply) for the parts it has taken, and their memory is given
# back to the system at once, so that the window's copy grows into it.

import ast
import ctypes
import faulthandler
import importlib.machinery
import importlib.util
import inspect
import json
import math
import os
import resource
import signal
import socket
import struct
import sys
import threading
import time
import traceback

CHANNEL = socket.socket(fileno=3)
MAX_DEPTH = 64
MAX_NODES = 1 << 24
SLAB_BYTES = 32 << 20
RELEASE_BYTES = 8 << 20
MADV_DONTNEED = 4
PR_SET_CHILD_SUBREAPER = 36
DTYPES = {("b", 1): "bool", ("i", 1): "int8", ("i", 2): "int16", ("i", 4): "int32", ("i", 8): "int64",
          ("u", 1): "uint8", ("u", 2): "uint16", ("u", 4): "uint32", ("u", 8): "uint64",
          ("f", 4): "float32", ("f", 8): "float64"}


class Unusable(Exception):
    """The result cannot be handed to the window."""


def receive_exactly(count):
    data = b""
    while len(data) < count:
        part = CHANNEL.recv(count - len(data))
        if not part:
            os._exit(0)
        data += part
    return data


def receive():
    (length,) = struct.unpack("<I", receive_exactly(4))
    return json.loads(receive_exactly(length).decode("utf-8"))


def send(message):
    body = json.dumps(message, ensure_ascii=True, allow_nan=False).encode("ascii")
    CHANNEL.sendall(struct.pack("<I", len(body)) + body)


def text(value):
    try:
        return str(value).encode("utf-8", "backslashreplace").decode("utf-8")
    except BaseException:
        return "<text that cannot be shown>"


def summary(error):
    line = "".join(traceback.format_exception_only(type(error), error)).strip()
    return text(line or error)


def syntax(error):
    return {"kind": "syntax", "lineno": error.lineno if isinstance(error.lineno, int) else None,
            "msg": text(error.msg or ""), "text": None if error.text is None else text(error.text),
            "offset": error.offset if isinstance(error.offset, int) else None, "str": text(error)}


def validate(request):
    try:
        compile(request["code"], "<unknown>", "exec", ast.PyCF_ONLY_AST, dont_inherit=True)
    except SyntaxError as error:
        return syntax(error)
    except BaseException as error:
        return {"kind": "error", "summary": summary(error)}
    return {"kind": "ok"}


def definitions(request):
    """Every top-level def and async def as Python's parser sees it: (name,
    line of the def, first line with its decorators, last line)."""
    try:
        tree = ast.parse(request["code"])
    except BaseException:
        return {"kind": "ok", "definitions": []}
    found = [[node.name, node.lineno, min([node.lineno] + [d.lineno for d in node.decorator_list]), node.end_lineno]
             for node in tree.body if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef))]
    return {"kind": "ok", "definitions": found}


# path -> (source bytes, module, [(name, function)])
MODULES = {}


def import_script(request):
    path = request["path"]
    try:
        with open(path, "rb") as file:
            content = file.read()
    except OSError:
        content = None
    cached = MODULES.get(path)
    if cached is not None and content is not None and cached[0] == content:
        return {"kind": "ok", "functions": [name for name, _ in cached[2]]}
    MODULES.pop(path, None)
    module_name = request["module"]
    try:
        spec = importlib.util.spec_from_file_location(module_name, path)
        if spec is None or spec.loader is None:
            return {"kind": "nospec"}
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
        functions = own or members
    except SyntaxError as error:
        return syntax(error)
    except BaseException as error:
        return {"kind": "error", "summary": summary(error)}
    MODULES[path] = (content, module, functions)
    return {"kind": "ok", "functions": [text(name) for name, _ in functions]}


def loaded_function(request):
    cached = MODULES.get(request["path"])
    if cached is None:
        return None
    return dict(cached[2]).get(request["function"])


class Encoder:
    """A result as JSON and the arrays it holds."""

    def __init__(self, cap):
        self.cap = cap
        self.nodes = 0
        self.arrays = []
        self.size = 0

    def encode(self, value, where, depth):
        if depth > MAX_DEPTH:
            raise Unusable("%s: nested more than %d levels deep" % (where, MAX_DEPTH))
        self.nodes += 1
        if self.nodes > MAX_NODES:
            raise Unusable("%s: the value holds more than %d items" % (where, MAX_NODES))
        if value is None or isinstance(value, bool):
            return value
        if isinstance(value, int):
            if not -(1 << 63) <= value < (1 << 63):
                raise Unusable("%s: the integer %s is out of range" % (where, value))
            return int(value)
        if isinstance(value, float):
            return float(value) if math.isfinite(value) else {"float": repr(float(value))}
        if isinstance(value, str):
            try:
                value.encode("utf-8")
            except UnicodeEncodeError:
                raise Unusable("%s: the text cannot be encoded as UTF-8" % where)
            return value
        numpy = sys.modules.get("numpy")
        if numpy is not None and isinstance(value, numpy.ndarray):
            return self.array(numpy, value, where)
        if isinstance(value, dict):
            items = []
            for key, item in value.items():
                if not isinstance(key, str):
                    raise Unusable("%s: a key of type '%s' is not text" % (where, type(key).__name__))
                items.append([self.encode(key, where, depth),
                              self.encode(item, "%s['%s']" % (where, key), depth + 1)])
            return {"dict": items}
        if isinstance(value, (list, tuple)):
            return [self.encode(item, "%s[%d]" % (where, i), depth + 1) for i, item in enumerate(value)]
        if numpy is not None and isinstance(value, numpy.generic):
            plain = value.item()
            if not isinstance(plain, numpy.generic):
                return self.encode(plain, where, depth)
        raise Unusable("%s: a value of type '%s' cannot be used" % (where, type(value).__name__))

    def array(self, numpy, value, where):
        dtype = DTYPES.get((value.dtype.kind, value.dtype.itemsize))
        if dtype is None:
            raise Unusable("%s: arrays of type %s are not supported (use bool, integers, float32 or float64)"
                           % (where, value.dtype.name))
        shape = [int(n) for n in value.shape]
        if value.size * value.dtype.itemsize > self.cap:
            raise Unusable("%s: an array of shape %s and type %s is past the size limit of %d bytes"
                           % (where, shape_text(shape), dtype, self.cap))
        entry = {"dtype": dtype, "shape": shape}
        if value.size == 0:
            return {"array": entry}
        self.size += value.size * value.dtype.itemsize
        if self.size > self.cap:
            raise Unusable("%s: the arrays together are past the size limit of %d bytes" % (where, self.cap))
        self.arrays.append((entry, value))
        return {"array": entry}

    def hand_over(self, numpy):
        """Gives every array the address of its bytes in C order and native
        byte order, and holds those bytes in HANDED for the window to read."""
        for entry, value in self.arrays:
            ordered = c_ordered(numpy, value)
            HANDED.append(ordered)
            entry["address"] = ordered.__array_interface__["data"][0]
        releasable(numpy, self.arrays)


# The arrays of the last result, alive until the next request.
HANDED = []
# [start, end) of the handed arrays whose memory may be given back as the
# window takes it.
RELEASABLE = []


def releasable(numpy, arrays):
    """Large arrays in memory NumPy allocated that share none of it with
    another handed array get "release": true, and their range goes to
    RELEASABLE."""
    ranges = sorted(((entry["address"], entry["address"] + ordered.nbytes, entry, ordered)
                     for (entry, _), ordered in zip(arrays, HANDED)), key=lambda r: r[:2])
    reached = 0
    for i, (start, end, entry, ordered) in enumerate(ranges):
        alone = reached <= start and (i + 1 == len(ranges) or end <= ranges[i + 1][0])
        reached = max(reached, end)
        if alone and ordered.nbytes >= RELEASE_BYTES and numpy_memory(numpy, ordered):
            entry["release"] = True
            RELEASABLE.append((start, end))


def numpy_memory(numpy, array):
    """True when the array, or the array it is a view of, owns its memory
    (not a file mapping or another object's buffer)."""
    while isinstance(array.base, numpy.ndarray):
        array = array.base
    return array.base is None and array.flags.owndata


LIBC = ctypes.CDLL(None, use_errno=True)
LIBC.madvise.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int]


def release(request):
    """Gives back the whole pages of a range the window has copied, when it
    lies in a releasable array."""
    start, end = request["address"], request["address"] + request["length"]
    if not any(low <= start and end <= high for low, high in RELEASABLE):
        return
    page = resource.getpagesize()
    start, end = (start + page - 1) // page * page, end // page * page
    if end > start:
        LIBC.madvise(start, end - start, MADV_DONTNEED)


def c_ordered(numpy, value):
    """The array itself when it is C-ordered in native byte order, else a
    copy that is, made in slabs by several threads at once (NumPy copies
    without the GIL)."""
    native = value.dtype.newbyteorder("=")
    if value.flags.c_contiguous and value.dtype == native:
        return value
    ordered = numpy.empty(value.shape, dtype=native)
    parts = min(8, os.cpu_count() or 1, value.shape[0] if value.ndim else 1, max(1, value.nbytes // SLAB_BYTES))
    if parts == 1:
        numpy.copyto(ordered, value)
        return ordered
    bounds = [value.shape[0] * i // parts for i in range(parts + 1)]
    errors = []

    def copy(lo, hi):
        try:
            numpy.copyto(ordered[lo:hi], value[lo:hi])
        except BaseException as error:
            errors.append(error)

    threads = [threading.Thread(target=copy, args=(bounds[i], bounds[i + 1])) for i in range(parts)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if errors:
        raise errors[0]
    return ordered


def shape_text(shape):
    return "(%s)" % (", ".join(str(n) for n in shape) + ("," if len(shape) == 1 else ""))


def accepts_progress(function):
    try:
        parameter = inspect.signature(function).parameters.get("progress_callback")
    except (TypeError, ValueError):
        return False
    return parameter is not None and parameter.kind in (parameter.POSITIONAL_OR_KEYWORD, parameter.KEYWORD_ONLY)


def report_progress(percent, text_=""):
    value = float(percent)
    clamped = 0 if math.isnan(value) else int(min(max(value, 0.0), 100.0))
    send({"progress": [clamped, text(text_)]})


def call(request):
    function = loaded_function(request)
    if function is None:
        return {"kind": "missing"}
    try:
        if accepts_progress(function):
            result = function(request["file"], progress_callback=report_progress)
        else:
            result = function(request["file"])
    except BaseException as error:
        return {"kind": "raised", "type": text(type(error).__name__), "summary": summary(error), "traceback": text(
            "".join(traceback.format_exception(type(error), error, error.__traceback__)).strip())}
    encoder = Encoder(request["cap"])
    try:
        value = encoder.encode(result, "result", 0)
        encoder.hand_over(sys.modules.get("numpy"))
    except Unusable as error:
        return {"kind": "unusable", "why": str(error)}
    except BaseException as error:
        return {"kind": "unusable", "why": "result: the arrays cannot be handed over: " + summary(error)}
    return {"kind": "ok", "value": value}


OPERATIONS = {"validate": validate, "definitions": definitions, "import": import_script, "call": call}


def live_descendants():
    """The live processes below this one (zombies left out), from the
    parents /proc gives."""
    children = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name, "rb") as file:
                fields = file.read().rpartition(b")")[2].split()
        except OSError:
            continue
        if len(fields) > 1 and fields[0] != b"Z":
            children.setdefault(int(fields[1]), []).append(int(name))
    found = list(children.get(os.getpid(), []))
    for pid in found:
        found.extend(children.get(pid, []))
    return found


def end_started():
    """Kills every process a script started here, and theirs: as their
    subreaper this process inherits those whose parent ended, so the next
    round finds them."""
    for _ in range(500):
        live = live_descendants()
        if not live:
            return
        for pid in live:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        time.sleep(0.001)


def watch_window(window):
    """Ends this process, and what scripts started in it, once the window's
    process is gone."""
    while os.getppid() == window:
        time.sleep(0.5)
    end_started()
    os._exit(0)


def main():
    limit, window = int(sys.argv[1]), int(sys.argv[2])
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    # Whatever a script starts stays below this process, even when it leaves
    # its parent or its session, so that it can be ended with this process.
    LIBC.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    threading.Thread(target=watch_window, args=(window,), daemon=True).start()
    faulthandler.enable()
    try:
        import numpy  # noqa: F401  (loaders use it: load it before the first request)
    except ImportError:
        pass
    # What a script prints goes to the window's standard error, never into
    # the channel.
    os.dup2(2, 1)
    while True:
        request = receive()
        if request["op"] == "release":
            release(request)
            continue
        HANDED.clear()
        RELEASABLE.clear()
        send(OPERATIONS[request["op"]](request))


main()
