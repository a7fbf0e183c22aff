"""Loading the shared library and binding its C prototypes.

The library is found, in this order, at the path given to ``load(path)``, at the path in the environment
variable KELMORA_LIBRARY, and by its SONAME through the system's library search (ldconfig's cache,
LD_LIBRARY_PATH), then next to an installed package (PREFIX/lib and PREFIX/lib/<multiarch>).
``ctypes.util.find_library`` is of no use here: the library's name has dots in it.
"""
from __future__ import annotations

import ctypes
import os
import threading
from typing import Dict, List, Optional

from . import records
from ._prototypes import PROTOTYPES
from .errors import KelmoraError, error_class

ABI_MAJOR = 1
SONAME = "libKelmora.Factory.RezovErodudo.so.%d" % ABI_MAJOR

_BASE = {
    "void": None, "uint8_t": ctypes.c_uint8, "int8_t": ctypes.c_int8, "uint16_t": ctypes.c_uint16,
    "int16_t": ctypes.c_int16, "uint32_t": ctypes.c_uint32, "int32_t": ctypes.c_int32,
    "uint64_t": ctypes.c_uint64, "int64_t": ctypes.c_int64, "double": ctypes.c_double, "float": ctypes.c_float,
    "int": ctypes.c_int, "size_t": ctypes.c_size_t, "Kel_Result": ctypes.c_uint32, "char": ctypes.c_char,
}
_CALLBACKS = {
    "Kel_ChannelReadFn": records.ChannelReadFn, "Kel_ChannelWriteFn": records.ChannelWriteFn,
    "Kel_TextCallbackFn": records.TextCallbackFn, "Kel_TraceFrameFn": records.TraceFrameFn,
    "Kel_Zephran3Phase_UpdateProgressFn": records.ThreePhaseUpdateProgressFn,
    "Kel_Spodes_ImageProgressFn": records.SpodesImageProgressFn,
}
_RECORDS = {cls._c_name_: cls for cls in records.all_records()}


def ctype_of(ctype: str):
    """The ctypes type of a normalised C type text ("uint32_t*", "Kel_DateTime*", "char*")."""
    if ctype == "char*":
        return ctypes.c_char_p
    if ctype.endswith("**") or ctype == "void*":
        return ctypes.c_void_p
    if ctype.endswith("*"):
        inner = ctype[:-1]
        if inner in _BASE and _BASE[inner] is not None:
            return ctypes.POINTER(_BASE[inner])
        if inner in _RECORDS:
            return ctypes.POINTER(_RECORDS[inner])
        return ctypes.c_void_p  # a record the package does not mirror: pass a buffer or None
    if ctype in _BASE:
        return _BASE[ctype]
    if ctype in _CALLBACKS:
        return _CALLBACKS[ctype]
    if ctype in _RECORDS:
        return _RECORDS[ctype]
    raise TypeError("no ctypes form for the C type %r" % ctype)


class Library:
    """The loaded library with every prototype of kelmora._prototypes bound.

    Functions are attributes of the same name (``lib.ZephranReadTime(0, ctypes.byref(seconds))``) and
    return the raw result code; ``call(name, step, *args)`` raises the KelmoraError of a failing code.
    """

    def __init__(self, path: str) -> None:
        self.path = path
        self.cdll = ctypes.CDLL(path)
        self.missing: List[str] = []
        self.functions: Dict[str, object] = {}
        for name, (_header, returns, params) in PROTOTYPES.items():
            try:
                function = getattr(self.cdll, name)
            except AttributeError:
                self.missing.append(name)
                continue
            function.restype = ctype_of(returns)
            function.argtypes = [ctype_of(p) for p in params]
            self.functions[name] = function
            setattr(self, name, function)
        self.version = self.Kel_Version_Text().decode() if "Kel_Version_Text" in self.functions else "?"

    # ---- results -------------------------------------------------------------------------------------

    def result_name(self, code: int) -> str:
        return self.Kel_Result_Name(code).decode()

    def result_text(self, code: int) -> str:
        return self.Kel_Result_Text(code).decode()

    def error(self, code: int, step: str = "") -> KelmoraError:
        """The exception of a result code, with this thread's recorded system error."""
        why = records.SystemError_()
        self.Kel_P_System_GetLastError(ctypes.byref(why))
        kind = why.Kind
        return error_class(code)(code, self.result_name(code), self.result_text(code),
                                 errno=why.Number if kind else None,
                                 system_call=(why.Call.decode(errors="replace") or None) if kind else None,
                                 system_text=why.Text.decode(errors="replace") if kind else None,
                                 resolver=kind == 2, step=step)

    def check(self, code: int, step: str = "") -> int:
        """Raises the exception of a failing code (and of the stop code); returns the code otherwise."""
        if code & 0x80000000 or (code & 0xFFFF0000) == 0x00A90000:
            raise self.error(code, step)
        return code

    def call(self, name: str, step: str, *args) -> int:
        """Clears this thread's system error, calls the function and raises the exception of a failure."""
        self.Kel_P_System_ClearLastError()
        return self.check(self.functions[name](*args), step)


_loaded: Optional[Library] = None
_lock = threading.Lock()


def _candidates(path: Optional[str]) -> List[str]:
    if path:
        return [path]
    env = os.environ.get("KELMORA_LIBRARY")
    if env:
        return [env]
    found = [SONAME]
    # An installed package: PREFIX/lib/python3/dist-packages/kelmora or PREFIX/lib/python3.X/site-packages/kelmora.
    here = os.path.dirname(os.path.abspath(__file__))
    prefix_lib = os.path.dirname(os.path.dirname(os.path.dirname(here)))
    for folder in (prefix_lib, os.path.dirname(prefix_lib)):
        found.append(os.path.join(folder, SONAME))
        try:
            for sub in sorted(os.listdir(folder)):
                if "-linux-" in sub:
                    found.append(os.path.join(folder, sub, SONAME))
        except OSError:
            pass
    return found


def load(path: Optional[str] = None) -> Library:
    """Loads the library (once per process; a path given later must name the same file).

    path: the shared library's file; default KELMORA_LIBRARY, then the SONAME.
    Raises OSError naming every place tried when none loads.
    """
    global _loaded
    with _lock:
        if _loaded is not None:
            if path and os.path.realpath(path) != os.path.realpath(_loaded.path):
                raise ValueError("the kelmora library is already loaded from %s, not %s" % (_loaded.path, path))
            return _loaded
        tried = []
        for candidate in _candidates(path):
            if os.sep in candidate and not os.path.exists(candidate):
                tried.append("%s: no such file" % candidate)
                continue
            try:
                _loaded = Library(candidate)
                return _loaded
            except OSError as e:
                tried.append(str(e))
        raise OSError("cannot load the kelmora library (%s); install it, set LD_LIBRARY_PATH, or name the file "
                      "in KELMORA_LIBRARY. Tried: %s" % (SONAME, "; ".join(tried)))
