# The loader process: imports loader scripts and calls their functions for the
# window, which talks to it over the socket on descriptor 3 (requests and
# replies are frames: a 4-byte little-endian length, then UTF-8 JSON).
# Everything a script does stays in this process; arrays of a result travel
# in one sealed memfd whose descriptor goes with the reply.

import ast
import faulthandler
import fcntl
import importlib.machinery
import importlib.util
import inspect
import json
import math
import os
import resource
import socket
import struct
import sys
import threading
import time
import traceback

CHANNEL = socket.socket(fileno=3)
MAX_DEPTH = 64
MAX_NODES = 1 << 24
ALIGN = 64
SLAB_BYTES = 32 << 20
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


def send(message, fds=()):
    body = json.dumps(message, ensure_ascii=True, allow_nan=False).encode("ascii")
    frame = struct.pack("<I", len(body)) + body
    if fds:
        socket.send_fds(CHANNEL, [frame], list(fds))
    else:
        CHANNEL.sendall(frame)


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
    """Every def and async def as Python's parser sees it: (name, line)."""
    try:
        tree = ast.parse(request["code"])
    except BaseException:
        return {"kind": "ok", "definitions": []}
    found = [(node.lineno, node.name) for node in ast.walk(tree)
             if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef))]
    return {"kind": "ok", "definitions": [[name, line] for line, name in sorted(found)]}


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


def source(request):
    function = loaded_function(request)
    if function is None:
        return {"kind": "missing"}
    try:
        return {"kind": "ok", "text": text(inspect.getsource(function))}
    except (OSError, TypeError):
        return {"kind": "missing"}
    except BaseException as error:
        return {"kind": "error", "summary": summary(error)}


class Encoder:
    """A result as JSON, its arrays laid out for one shared block."""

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
        if value.size == 0:
            return {"array": {"dtype": dtype, "shape": shape}}
        offset = (self.size + ALIGN - 1) // ALIGN * ALIGN
        self.size = offset + value.size * value.dtype.itemsize
        if self.size > self.cap:
            raise Unusable("%s: the arrays together are past the size limit of %d bytes" % (where, self.cap))
        self.arrays.append((offset, value))
        return {"array": {"dtype": dtype, "shape": shape, "offset": offset}}

    def shared_block(self, numpy):
        """One sealed memfd with every array in C order, native byte order."""
        if not self.arrays:
            return None
        fd = os.memfd_create("qorvex-loader-result", os.MFD_CLOEXEC | os.MFD_ALLOW_SEALING)
        try:
            os.ftruncate(fd, self.size)
            for offset, value in self.arrays:
                write_in_parts(numpy, fd, offset, value)
            fcntl.fcntl(fd, fcntl.F_ADD_SEALS,
                        fcntl.F_SEAL_SHRINK | fcntl.F_SEAL_GROW | fcntl.F_SEAL_WRITE | fcntl.F_SEAL_SEAL)
        except BaseException:
            os.close(fd)
            raise
        return fd


def write_in_parts(numpy, fd, offset, value):
    """Writes the array's bytes at offset. The kernel copies into the block's
    pages as it allocates them: writing through a mapping of the block would
    take a page fault for every 4 KiB page. A C-ordered array is written as it
    is; any other layout goes in slabs of C order, several threads at once
    (NumPy copies and pwrite run without the GIL)."""
    if value.ndim == 0:
        value = value.reshape(1)
    native = value.dtype.newbyteorder("=")
    row = value.nbytes // value.shape[0]
    plain = value.flags.c_contiguous and value.dtype == native
    rows_per_slab = value.shape[0] if plain else max(1, SLAB_BYTES // row)
    parts = 1 if plain else min(8, os.cpu_count() or 1, value.shape[0])
    bounds = [value.shape[0] * i // parts for i in range(parts + 1)]
    errors = []

    def write(lo, hi):
        try:
            for first in range(lo, hi, rows_per_slab):
                last = min(first + rows_per_slab, hi)
                slab = memoryview(numpy.ascontiguousarray(value[first:last], dtype=native)).cast("B")
                at = offset + first * row
                while slab:
                    written = os.pwrite(fd, slab, at)
                    slab, at = slab[written:], at + written
        except BaseException as error:
            errors.append(error)

    threads = [threading.Thread(target=write, args=(bounds[i], bounds[i + 1])) for i in range(parts)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if errors:
        raise errors[0]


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
        return {"kind": "raised", "type": text(type(error).__name__), "traceback": text(
            "".join(traceback.format_exception(type(error), error, error.__traceback__)).strip())}
    encoder = Encoder(request["cap"])
    try:
        value = encoder.encode(result, "result", 0)
        fd = encoder.shared_block(sys.modules.get("numpy"))
    except Unusable as error:
        return {"kind": "unusable", "why": str(error)}
    except BaseException as error:
        return {"kind": "unusable", "why": "result: the arrays cannot be handed over: " + summary(error)}
    return {"kind": "ok", "value": value, "size": encoder.size}, fd


OPERATIONS = {"validate": validate, "definitions": definitions, "import": import_script, "source": source,
              "call": call}


def watch_window(window):
    """Ends this process once the window's process is gone."""
    while os.getppid() == window:
        time.sleep(0.5)
    os._exit(0)


def main():
    limit, window = int(sys.argv[1]), int(sys.argv[2])
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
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
        reply = OPERATIONS[request["op"]](request)
        if isinstance(reply, tuple):
            reply, fd = reply
            if fd is not None:
                send(reply, [fd])
                os.close(fd)
                continue
        send(reply)


main()
