"""The package's view of the C interface agrees with the headers and the built library: record layouts
(size, alignment, every field's offset and size, printed by a C program built from the headers), the
prototypes of every flat function and of the functions the package calls, the value-type names, and the
library's exported symbols."""
import ctypes
import os
import subprocess
import sys
import unittest

import support
from support import SOURCE

sys.path.insert(0, support.HERE)
import gen_prototypes  # noqa: E402

from kelmora import records  # noqa: E402
from kelmora._prototypes import PROTOTYPES  # noqa: E402
from kelmora._value_types import VALUE_TYPES  # noqa: E402

INCLUDE = os.path.join(SOURCE, "include")


class Layouts(unittest.TestCase):
    def setUp(self):
        self.probe = os.environ.get("KELMORA_LAYOUT_PROBE", "")
        if not self.probe:
            raise unittest.SkipTest("KELMORA_LAYOUT_PROBE names the layout program of the build")

    def test_every_record_matches_the_headers(self):
        output = subprocess.run([self.probe], check=True, capture_output=True, text=True).stdout
        by_name = {cls._c_name_: cls for cls in records.all_records()}
        seen_records, seen_fields, drift = set(), 0, []
        for line in output.splitlines():
            kind, rest = line.split(" ", 1)
            name, first, second = rest.rsplit(" ", 2)
            if kind == "R":
                cls = by_name[name]
                seen_records.add(name)
                got = (ctypes.sizeof(cls), ctypes.alignment(cls))
            else:
                record, field = name.split(".")
                descriptor = getattr(by_name[record], field)
                seen_fields += 1
                got = (descriptor.offset, descriptor.size)
            if got != (int(first), int(second)):
                drift.append("%s: C %s %s, Python %s %s" % (name, first, second, *got))
        self.assertEqual(drift, [])
        self.assertEqual(seen_records, set(by_name))
        self.assertGreater(seen_fields, 300)


class Prototypes(unittest.TestCase):
    def test_the_table_is_what_the_headers_declare(self):
        from_headers = gen_prototypes.select(gen_prototypes.parse_headers(INCLUDE))
        self.assertEqual(PROTOTYPES, from_headers,
                         "a header changed: run tests/python/gen_prototypes.py include python/kelmora/_prototypes.py")

    def test_value_type_names_are_the_headers(self):
        self.assertEqual(VALUE_TYPES, gen_prototypes.parse_value_types(INCLUDE))

    def test_package_version_is_the_headers(self):
        import re
        import kelmora
        with open(os.path.join(INCLUDE, "kelmora", "version.h")) as f:
            header = re.search(r'#define KELMORA_VERSION_STRING "([^"]+)"', f.read()).group(1)
        self.assertEqual(kelmora.__version__, header)
        self.assertEqual(kelmora.ABI_MAJOR, int(header.split(".")[0]))

    def test_every_flat_function_is_wrapped(self):
        flat = [n for n in PROTOTYPES if not n.startswith("Kel_")]
        # The flat interface, three-phase and SPODES flat functions: every one of them.
        for name in ("Init", "CreateSerialChannelContext", "ZephranReadTime", "ZephranReadEvents", "SpodesReadEnergyLoad",
                     "SpodesWriteTariffSchedule", "SerialSetRTS", "TextCallback"):
            self.assertIn(name, flat)
        self.assertGreater(len(flat), 150)

    def test_every_c_type_has_a_ctypes_form(self):
        from kelmora._library import ctype_of
        for name, (_header, returns, params) in PROTOTYPES.items():
            for ctype in (returns, *params):
                with self.subTest(function=name, ctype=ctype):
                    ctype_of(ctype)


class Symbols(unittest.TestCase):
    def setUp(self):
        support.need_build()

    def test_every_bound_function_is_exported(self):
        import kelmora
        lib = kelmora.library()
        self.assertEqual(lib.missing, [])
        exported = subprocess.run(["nm", "-D", "--defined-only", support.LIBRARY], check=True, capture_output=True,
                                  text=True).stdout
        names = {line.split()[-1].split("@")[0] for line in exported.splitlines() if line.strip()}
        self.assertEqual(sorted(set(PROTOTYPES) - names), [])

    def test_flat_functions_work_through_their_prototypes(self):
        import kelmora
        lib = kelmora.library()
        self.assertEqual(lib.Init(), 0)
        # Slot 300 is outside the table: refused before anything happens.
        seconds = ctypes.c_uint32()
        rc = lib.ZephranReadTime(300, ctypes.byref(seconds))
        self.assertEqual(lib.result_name(rc), "KEL_E_INVALID_ARG")
        with self.assertRaises(kelmora.InvalidArgument) as caught:
            lib.call("ZephranReadTime", "reading slot 300", 300, ctypes.byref(seconds))
        self.assertEqual(caught.exception.code, 0x80AB0000)
        heard = []
        callback = kelmora.records.TextCallbackFn(lambda text: heard.append(text))
        self.assertEqual(lib.TextCallback(callback), 0)
        self.assertEqual(heard, [b"delMsg"])
        major, minor, patch = ctypes.c_uint32(), ctypes.c_uint32(), ctypes.c_uint32()
        lib.Kel_Version_Get(ctypes.byref(major), ctypes.byref(minor), ctypes.byref(patch))
        self.assertEqual(kelmora.library_version(), "%d.%d.%d" % (major.value, minor.value, patch.value))
        self.assertEqual(major.value, kelmora.ABI_MAJOR)


if __name__ == "__main__":
    unittest.main()
