"""Failures of the library as Python exceptions.

Every failing result code (bit 31 set) becomes a KelmoraError, or the subclass of its kind (the upper
16 bits), carrying the code, the library's name and meaning of the kind, and the operating system's
reason when a system call failed on the calling thread (its errno value, or a resolver code).
"""
from __future__ import annotations

from typing import Dict, Optional, Type

# The kinds (upper 16 bits of a result code), as kelmora/result.h defines them.
KEL_OK = 0x00000000
KEL_STOP_REQUESTED = 0x00A90000
KEL_E_NOT_AVAILABLE = 0x80010000
KEL_E_SYSTEM = 0x80020000
KEL_E_NO_MEMORY = 0x80030000
KEL_E_CANNOT_OPEN = 0x80040000
KEL_E_CONNECTION = 0x80050000
KEL_E_TIMEOUT = 0x800A0000
KEL_E_TOO_BIG = 0x803C0000
KEL_E_NOT_IMPLEMENTED = 0x80400000
KEL_E_INVALID_ARG = 0x80AB0000
KEL_E_NOT_READY = 0x80AF0000
KEL_E_EXISTS = 0x81150000
KEL_E_RING_FULL = 0x8C010000
KEL_E_REFUSED = 0x80000000
KEL_E_SESSION_REFUSED = 0x801F0000
KEL_E_NO_ANSWER = 0x8A010000
KEL_E_SILENCE = 0x8A020000
KEL_E_NO_FRAME = 0x8A030000
KEL_E_LINK_FAILED = 0x8A040000
KEL_E_BAD_ANSWER = 0x8A050000
KEL_E_METER_REFUSED = 0x8A060000
KEL_E_ACCESS_DENIED = 0x8A070000
KEL_E_WRITE_STATUS4 = 0x8A080000
KEL_E_NOT_OFFERED = 0x8A0A0000


class KelmoraError(Exception):
    """A failure of the library.

    Attributes:
        code: the whole 32-bit result code (kind in the upper 16 bits, a detail such as a meter's status
            byte in the lower 16).
        name: the kind's name as the library gives it ("KEL_E_SILENCE").
        text: the kind's meaning in words.
        errno: the operating system's error number behind a failed system call of this thread (or the
            resolver's code, see ``resolver``); None when the system reported nothing.
        system_call: the call that failed ("open", "connect"), or None.
        system_text: the system's text for ``errno`` ("Permission denied"), or None.
        resolver: True when ``errno`` is a host-name resolution code (getaddrinfo's EAI_*).
        step: what the package was doing ("opening /dev/ttyUSB0", "reading the clock").
    """

    def __init__(self, code: int, name: str = "", text: str = "", errno: Optional[int] = None,
                 system_call: Optional[str] = None, system_text: Optional[str] = None, resolver: bool = False,
                 step: str = "") -> None:
        self.code = code
        self.name = name
        self.text = text
        self.errno = errno
        self.system_call = system_call
        self.system_text = system_text
        self.resolver = resolver
        self.step = step
        super().__init__(self._message())

    @property
    def kind(self) -> int:
        """The upper 16 bits of the code."""
        return self.code & 0xFFFF0000

    @property
    def detail(self) -> int:
        """The lower 16 bits of the code (for example a meter's status byte)."""
        return self.code & 0xFFFF

    def _message(self) -> str:
        head = "%s: " % self.step if self.step else ""
        message = "%s%s (0x%08X %s)" % (head, self.text or "failure", self.code, self.name or "?")
        if self.system_text:
            message += ": %s%s" % ("%s: " % self.system_call if self.system_call else "", self.system_text)
        return message


class SystemFailure(KelmoraError):
    """A system call failed (KEL_E_SYSTEM, KEL_E_NOT_AVAILABLE, KEL_E_NO_MEMORY); see ``errno``."""


class CannotOpen(KelmoraError):
    """A port, device or resource cannot be opened (KEL_E_CANNOT_OPEN)."""


class ConnectionFailure(KelmoraError):
    """A TCP or UDP connection or a host name failed (KEL_E_CONNECTION); see ``errno``."""


class Timeout(KelmoraError):
    """A wait ran out: most often the device lock held by another program (KEL_E_TIMEOUT)."""


class InvalidArgument(KelmoraError, ValueError):
    """The library refused an argument before anything was sent (KEL_E_INVALID_ARG, KEL_E_TOO_BIG)."""


class NotSupported(KelmoraError):
    """The operation is not implemented, or the meter does not offer the item (KEL_E_NOT_IMPLEMENTED,
    KEL_E_NOT_OFFERED)."""


class NotReady(KelmoraError):
    """The line or client is not ready: closed socket, disposed client (KEL_E_NOT_READY)."""


class NoAnswer(KelmoraError):
    """The meter did not answer usably: silence, no valid frame, a failed link (KEL_E_NO_ANSWER,
    KEL_E_SILENCE, KEL_E_NO_FRAME, KEL_E_LINK_FAILED)."""


class BadAnswer(KelmoraError):
    """The meter answered with something of unexpected length or content (KEL_E_BAD_ANSWER)."""


class AccessDenied(KelmoraError):
    """The meter refused the password, the access level or a verification (KEL_E_ACCESS_DENIED,
    KEL_E_SESSION_REFUSED)."""


class Refused(KelmoraError):
    """The meter or the data refused the operation (KEL_E_REFUSED, KEL_E_METER_REFUSED,
    KEL_E_WRITE_STATUS4)."""


class Stopped(KelmoraError):
    """The operation ended because ``Meter.stop()`` asked for it (KEL_STOP_REQUESTED). Its code is a
    success-class code: nothing failed, the work was cut short."""


KINDS: Dict[int, Type[KelmoraError]] = {
    KEL_E_SYSTEM: SystemFailure,
    KEL_E_NOT_AVAILABLE: SystemFailure,
    KEL_E_NO_MEMORY: SystemFailure,
    KEL_E_CANNOT_OPEN: CannotOpen,
    KEL_E_CONNECTION: ConnectionFailure,
    KEL_E_TIMEOUT: Timeout,
    KEL_E_INVALID_ARG: InvalidArgument,
    KEL_E_TOO_BIG: InvalidArgument,
    KEL_E_NOT_IMPLEMENTED: NotSupported,
    KEL_E_NOT_OFFERED: NotSupported,
    KEL_E_NOT_READY: NotReady,
    KEL_E_NO_ANSWER: NoAnswer,
    KEL_E_SILENCE: NoAnswer,
    KEL_E_NO_FRAME: NoAnswer,
    KEL_E_LINK_FAILED: NoAnswer,
    KEL_E_BAD_ANSWER: BadAnswer,
    KEL_E_ACCESS_DENIED: AccessDenied,
    KEL_E_SESSION_REFUSED: AccessDenied,
    KEL_E_REFUSED: Refused,
    KEL_E_METER_REFUSED: Refused,
    KEL_E_WRITE_STATUS4: Refused,
    KEL_STOP_REQUESTED: Stopped,
}


def error_class(code: int) -> Type[KelmoraError]:
    """The exception class of a result code's kind (KelmoraError for a kind without its own class)."""
    return KINDS.get(code & 0xFFFF0000, KelmoraError)
