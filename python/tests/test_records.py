"""The ctypes records against the installed header, compiled: a field out of
place would have the library write into the wrong bytes."""

import ctypes
import os
import subprocess

from ostrix import _native


def installed_include():
    folder = _native._libdir()
    while folder != os.path.dirname(folder):
        if os.path.exists(os.path.join(folder, "include", "ostrix.h")):
            return os.path.join(folder, "include")
        folder = os.path.dirname(folder)
    raise FileNotFoundError("no include/ostrix.h above " + _native._libdir())


def test_every_record_has_the_headers_size_and_offsets(tmp_path):
    lines = ["#include <ostrix.h>", "#include <stdio.h>", "#include <stddef.h>", "int main(void) {"]
    ours = {}
    for name, record in _native.RECORDS.items():
        lines.append(f'printf("{name} %zu\\n", sizeof({name}));')
        ours[name] = ctypes.sizeof(record)
        for field, _ in record._fields_:
            lines.append(f'printf("{name}.{field} %zu\\n", offsetof({name}, {field}));')
            ours[f"{name}.{field}"] = getattr(record, field).offset
    lines += ["return 0;", "}"]
    (tmp_path / "layout.c").write_text("\n".join(lines))
    program = tmp_path / "layout"
    subprocess.run(["cc", "-std=c99", "-I", installed_include(), str(tmp_path / "layout.c"), "-o", str(program)],
                   check=True)
    output = subprocess.run([str(program)], check=True, capture_output=True, text=True).stdout
    header = {key: int(value) for key, value in (line.rsplit(" ", 1) for line in output.splitlines())}
    assert ours == header
