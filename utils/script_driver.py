# The loader process: imports loader scripts and calls their functions for the
# window, which talks to it over the socket on descriptor 3 (requests and
# replies are frames: a 4-byte little-endian length, then UTF-8 JSON).
#
# The process the window starts is the keeper: it runs no script. It forks
# the loader, which serves the window, and stays the subreaper of
# everything below it, so that whatever a script starts (even in a session
# of its own) ends with the loader however the loader ends; the keeper then
# ends the same way as the loader did. The loader first sends {"loader":
# <its pid>}; every request carries an "id" that its progress frames and
# its reply repeat. A process a script forks never speaks on the channel.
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
import select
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
PR_SET_PDEATHSIG = 1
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


# The loader's pid, and the id of the request it is answering.
LOADER = None
REQUEST_ID = None


def send(message):
    """Sends a frame, from the loader only: a process forked from it drops
    what it would send."""
    if os.getpid() != LOADER:
        return
    body = json.dumps(message, ensure_ascii=True, allow_nan=False).encode("ascii")
    CHANNEL.sendall(struct.pack("<I", len(body)) + body)


def silence_channel():
    """In a process forked from the loader: the channel's descriptor is
    /dev/null from now on, so nothing the fork does reaches the window."""
    null = os.open(os.devnull, os.O_RDWR)
    os.dup2(null, CHANNEL.fileno())
    os.close(null)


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


def module_level_functions(body):
    """The def and async def nodes the module's body runs: directly in it or
    in its blocks (if, try, with, for, while, match), not in a function or a
    class."""
    for node in body:
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
            yield node
        elif not isinstance(node, ast.ClassDef):
            blocks = [getattr(node, "body", [])] + [handler.body for handler in getattr(node, "handlers", [])]
            blocks += [case.body for case in getattr(node, "cases", [])]
            blocks += [getattr(node, "orelse", []), getattr(node, "finalbody", [])]
            for block in blocks:
                if isinstance(block, list):
                    yield from module_level_functions(block)


def definitions(request):
    """Every module-level def and async def as Python's parser sees it, in
    line order: (name, line of the def, first line with its decorators, last
    line)."""
    try:
        tree = ast.parse(request["code"])
    except BaseException:
        return {"kind": "ok", "definitions": []}
    found = [[node.name, node.lineno, min([node.lineno] + [d.lineno for d in node.decorator_list]), node.end_lineno]
             for node in module_level_functions(tree.body)]
    found.sort(key=lambda d: d[1])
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
    send({"progress": [clamped, text(text_)], "id": REQUEST_ID})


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
    """Kills every process below this one: as their subreaper this process
    inherits those whose parent ended, so the next round finds them."""
    for _ in range(500):
        live = live_descendants()
        if not live:
            return
        for pid in live:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        reap_any()
        time.sleep(0.001)


def reap_any():
    """Reaps every child of the keeper that has ended; the loader's status
    when it is among them."""
    status = None
    while True:
        try:
            pid, ended = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return status
        if pid == 0:
            return status
        if pid == LOADER:
            status = ended


def end_as(status):
    """Ends the keeper as the loader ended."""
    if os.WIFSIGNALED(status):
        sig = os.WTERMSIG(status)
        try:
            signal.signal(sig, signal.SIG_DFL)
            signal.pthread_sigmask(signal.SIG_UNBLOCK, [sig])
        except (OSError, ValueError):
            pass
        os.kill(os.getpid(), sig)
        os._exit(128 + sig)
    os._exit(os.waitstatus_to_exitcode(status) & 0xFF)


def keep(window):
    """The keeper's life: it holds no end of the channel, reaps what is
    left to it, and when the loader ends, or the window's process is gone,
    ends everything below it."""
    CHANNEL.close()
    loader = os.pidfd_open(LOADER)
    while True:
        select.select([loader], [], [], 0.5)
        status = reap_any()
        if status is not None:
            end_started()
            end_as(status)
        if os.getppid() != window:
            end_started()
            os._exit(0)


def reap(request):
    """Reaps the children of the loader that the window killed as it ended
    what an import started (others, such as a child a script waits for,
    are left alone); those that were no child of the loader are the
    keeper's."""
    pending = set(request["pids"])
    deadline = time.monotonic() + 1
    while pending and time.monotonic() < deadline:
        for pid in list(pending):
            try:
                done, _ = os.waitpid(pid, os.WNOHANG)
            except ChildProcessError:
                done = pid
            if done:
                pending.discard(pid)
        if pending:
            time.sleep(0.002)


def serve():
    """The loader's life: requests one at a time, until the window closes
    the channel."""
    global REQUEST_ID
    faulthandler.enable()
    os.register_at_fork(after_in_child=silence_channel)
    send({"loader": LOADER})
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
        if request["op"] == "reap":
            reap(request)
            continue
        HANDED.clear()
        RELEASABLE.clear()
        REQUEST_ID = request.get("id")
        reply = OPERATIONS[request["op"]](request)
        if os.getpid() != LOADER:
            # A process a script forked came back here: it never serves.
            os._exit(0)
        reply["id"] = REQUEST_ID
        send(reply)


def main():
    global LOADER
    limit, window = int(sys.argv[1]), int(sys.argv[2])
    # Whatever a script starts stays below the keeper, even when it leaves
    # its parent or its session, so that it can be ended with the loader.
    LIBC.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    keeper = os.getpid()
    LOADER = os.fork()
    if LOADER:
        keep(window)
    LOADER = os.getpid()
    # The loader ends with its keeper.
    LIBC.prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
    if os.getppid() != keeper:
        os._exit(0)
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    serve()


main()
