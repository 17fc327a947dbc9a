"""Writes v5 MAT files with scipy: arrays of every class, shape and storage a
MAT file holds, compressed and not. Usage: scipy_mat_table.py FOLDER

Prints one JSON object: for each file written ("plain.mat", "compressed.mat",
"long_names.mat"), what scipy reads back from it, as
{"shape": [...], "values": [...]} for numeric and logical arrays (values in
C order of the MATLAB shape), {"text": ...} for text (rows joined by
newlines), {"fields": {...}} for a struct, {"items": [...]} for cell and
struct arrays (in MATLAB's column-major order), or {"skip": true} for what a
reader may leave out (complex and sparse arrays).
"""

import json
import os
import sys

import numpy as np
import scipy.io
import scipy.sparse

NUMERIC = ['float64', 'float32', 'int8', 'uint8', 'int16', 'uint16', 'int32', 'uint32', 'int64', 'uint64', 'bool']
SHAPES = {'s': (), 'r2': (2,), 'r3': (3,), 'r5': (5,), 'c3': (3, 1), 'm34': (3, 4), 'v234': (2, 3, 4),
          'e00': (0, 0), 'e03': (0, 3), 'nd': (2, 1, 2, 2)}


def filled(dtype, shape):
    n = int(np.prod(shape))
    if dtype == 'bool':
        return (np.arange(n) % 3 == 1).reshape(shape)
    if dtype[0] not in 'iu':
        return (np.arange(n) * 7.25 + 1).astype(dtype).reshape(shape)
    # Near both ends of the type, where a wrong width or sign shows.
    info = np.iinfo(dtype)
    values = [int(info.max) - 7 * i if i % 2 == 0 else int(info.min) + 7 * i for i in range(n)]
    return np.array(values, dtype=dtype).reshape(shape)


def variables():
    out = {}
    for dtype in NUMERIC:
        for key, shape in SHAPES.items():
            out[f'{dtype}_{key}'] = filled(dtype, shape)
    out['text'] = 'hello'
    out['text1'] = 'a'
    out['text0'] = ''
    out['text_rows'] = np.array(['ab', 'cd'])
    out['text_utf'] = 'grün'
    cells = np.empty((2, 2), dtype=object)
    cells[0, 0] = np.uint8(3)
    cells[1, 0] = 'x'
    cells[0, 1] = np.array([[1, 2]], dtype='int16')
    cells[1, 1] = np.array([True, False, True])
    out['cells'] = cells
    out['cells0'] = np.empty((0, 0), dtype=object)
    out['curve'] = {'version': np.uint8(2), 'flip': np.int8(-1), 'permute': np.array([0, 1, 2], 'uint8'),
                    'ok': np.bool_(True), 'small': np.array([4, 5], 'int16'),
                    'inner': {'depth': np.uint16(9), 'name': 'ILM', 'pair': np.array([1, 2], 'uint8')}}
    people = np.zeros((1, 2), dtype=[('age', object), ('tag', object)])
    people[0, 0] = (np.uint8(30), 'a')
    people[0, 1] = (np.int8(-4), 'bc')
    out['people'] = people
    out['complex'] = np.array([[1 + 2j, 3 - 1j]])
    out['sparse'] = scipy.sparse.csc_matrix(np.array([[0, 1.5], [2.0, 0]]))
    return out


def describe(v):
    if scipy.sparse.issparse(v) or np.iscomplexobj(v):
        return {'skip': True}
    if isinstance(v, np.ndarray) and v.dtype.names:
        items = [{'fields': {n: describe(e[n]) for n in v.dtype.names}} for e in v.ravel(order='F')]
        return items[0] if v.size == 1 else {'items': items}
    if isinstance(v, np.ndarray) and v.dtype == object:
        return {'items': [describe(e) for e in v.ravel(order='F')]}
    if isinstance(v, np.ndarray) and v.dtype.kind == 'U':
        return {'text': '\n'.join(str(r) for r in v.ravel())}
    return {'shape': list(v.shape), 'values': [float(x) for x in v.ravel()]}


def main():
    folder = sys.argv[1]
    variables_ = variables()
    report = {}
    for name, options in (('plain.mat', {'do_compression': False}), ('compressed.mat', {'do_compression': True}),
                          ('long_names.mat', {'do_compression': True, 'long_field_names': True})):
        path = os.path.join(folder, name)
        scipy.io.savemat(path, variables_, **options)
        back = scipy.io.loadmat(path, mat_dtype=False, chars_as_strings=True)
        report[name] = {k: describe(back[k]) for k in variables_}
    print(json.dumps(report))


if __name__ == '__main__':
    main()
