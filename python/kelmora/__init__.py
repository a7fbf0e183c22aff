"""kelmora: read and configure electricity meters from Python through the kelmora C library.

    import kelmora
    with kelmora.Meter.open(port="/dev/ttyUSB0", protocol="three-phase", address=5, password="222222") as m:
        print(m.identity().serial_number, m.time(), m.energy(tariffs=0))

``Meter`` covers the three-phase, single-phase and SPODES families over serial ports, TCP and UDP;
failures raise ``KelmoraError`` subclasses; ``set_trace`` shows every frame; ``library()`` gives the raw
C interface (every flat function with its prototype, and the records of ``kelmora.records``).
"""
from __future__ import annotations

from . import records
from ._library import ABI_MAJOR, SONAME, Library, load
from .errors import (AccessDenied, BadAnswer, CannotOpen, ConnectionFailure, InvalidArgument, KelmoraError,
                     NoAnswer, NotReady, NotSupported, Refused, Stopped, SystemFailure, Timeout)
from .meter import (PROTOCOLS, DisplayItem, Event, Events, Identity, Meter, PowerLimit, Profile, ProfileRow, Reading, Readings, Season,
                    SpecialDay, SwitchPoint, TariffSchedule, TraceFrame, Week, set_trace)
from .values import description_of, name_of, unit_of

__version__ = "1.1.0"


def library(path: str | None = None) -> Library:
    """The loaded C library (see ``kelmora._library.load`` for where it is looked for)."""
    return load(path)


def library_version() -> str:
    """The loaded library's version, "MAJOR.MINOR.PATCH"."""
    return load().version


__all__ = [
    "ABI_MAJOR", "SONAME", "Library", "library", "library_version", "records", "unit_of", "name_of",
    "description_of", "PROTOCOLS",
    "Meter", "Reading", "Readings", "Identity", "Profile", "ProfileRow", "Event", "Events", "TariffSchedule",
    "Season", "Week", "SwitchPoint", "SpecialDay", "PowerLimit", "DisplayItem", "TraceFrame", "set_trace",
    "KelmoraError", "SystemFailure", "CannotOpen", "ConnectionFailure", "Timeout", "InvalidArgument",
    "NotSupported", "NotReady", "NoAnswer", "BadAnswer", "AccessDenied", "Refused", "Stopped",
]
