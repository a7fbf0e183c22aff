"""Meters as objects: a line (serial port, TCP, UDP), a family's client and meter object behind the
library's uniform meter interface, and readings as dataclasses.

Time zones: the meters of all three families keep a local wall-clock time, and the library reports it as
date and time fields without an offset. ``Meter`` attaches the time zone given as ``tz`` when it opens
the meter (a ``datetime.tzinfo``, e.g. ``zoneinfo.ZoneInfo("Europe/Moscow")``); without one it assumes
the meter keeps this computer's local time and uses the computer's current UTC offset. Datetimes passed
in are converted to that zone first; naive datetimes are taken as the meter's own wall-clock time.
"""
from __future__ import annotations

import ctypes
import datetime as _dt
import threading
import time as _time
from dataclasses import asdict, dataclass, field
from typing import Any, Callable, Dict, Iterable, List, Optional, Sequence, Tuple, Union

from . import records as R
from . import values as V
from ._library import Library, load
from .errors import KEL_STOP_REQUESTED, AccessDenied, NotSupported, Refused

PROTOCOLS = ("three-phase", "single-phase", "spodes")

_DEFAULT_LOCK_WAIT_MS = 120000
_STOP_POLL_MS = 100  # longest single wait of a guarded read, so that stop() takes effect quickly

# ---- records ------------------------------------------------------------------------------------


@dataclass(frozen=True)
class Reading:
    """One value of a meter: its type number, name ("energy_a_import_t1": the library's value type, with
    the tariff) and unit, the tariff (0 = total of all tariffs, for energy types; 0 for other types) and
    the meter's quality indicator."""
    type: int
    name: str
    value: float
    unit: str
    tariff: int = 0
    quality: int = 0


class Readings(list):
    """A list of Reading with look-ups by type and a form for data frames."""

    def get(self, value_type: int, tariff: int = 0) -> Optional[Reading]:
        """The reading of a type and tariff, or None."""
        for r in self:
            if r.type == value_type and r.tariff == tariff:
                return r
        return None

    def to_records(self) -> List[Dict[str, Any]]:
        """One dict per reading (type, name, value, unit, tariff, quality)."""
        return [asdict(r) for r in self]


@dataclass(frozen=True)
class Identity:
    """What a meter says about itself (its passport)."""
    serial_number: str
    meter_type: str
    metrology_version: str
    communication_version: str
    manufactured: Optional[_dt.date]
    logical_device_name: str
    point_data: str
    parameters: Dict[int, float] = field(default_factory=dict)


@dataclass(frozen=True)
class ProfileRow:
    """One profile record: the start of its period and the values captured for it."""
    time: _dt.datetime
    values: Readings


@dataclass
class Profile:
    """Profile records oldest first. ``truncated`` is True when the meter had more records in the range
    than ``capacity`` allowed."""
    kind: str
    rows: List[ProfileRow]
    truncated: bool = False

    def __len__(self) -> int:
        return len(self.rows)

    def __iter__(self):
        return iter(self.rows)

    def __getitem__(self, index):
        return self.rows[index]

    def to_records(self) -> List[Dict[str, Any]]:
        """One dict per record: "time" and one column per value, named after the value ("energy_a_import",
        with "_t<n>" for a tariff); ``Reading.unit`` gives the units. Ready for
        ``pandas.DataFrame(profile.to_records())``."""
        out = []
        for row in self.rows:
            item: Dict[str, Any] = {"time": row.time}
            for r in row.values:
                item[r.name] = r.value
            out.append(item)
        return out


@dataclass(frozen=True)
class Event:
    """One journal entry: when, which journal (1-9, 11, 12 the standard journals, 10 the maker's own
    events) and which event in it."""
    time: _dt.datetime
    journal: int
    event: int
    data: bytes = b""


@dataclass
class Events:
    """Journal entries in time order; ``truncated`` as in Profile."""
    events: List[Event]
    truncated: bool = False

    def __len__(self) -> int:
        return len(self.events)

    def __iter__(self):
        return iter(self.events)

    def __getitem__(self, index):
        return self.events[index]

    def to_records(self) -> List[Dict[str, Any]]:
        """One dict per event: time, journal, event."""
        return [{"time": e.time, "journal": e.journal, "event": e.event} for e in self.events]


@dataclass(frozen=True)
class Season:
    """From month/day on, the week profile ``week`` is in force."""
    month: int
    day: int
    week: int


@dataclass(frozen=True)
class Week:
    """A week profile: the day profile of Monday to Sunday."""
    id: int
    days: Tuple[int, int, int, int, int, int, int]


@dataclass(frozen=True)
class SwitchPoint:
    """From hour:minute on, day profile ``day`` charges ``tariff``."""
    day: int
    hour: int
    minute: int
    tariff: int


@dataclass(frozen=True)
class SpecialDay:
    """A date that uses day profile ``day`` instead of its week's."""
    month: int
    day: int
    day_profile: int


@dataclass
class TariffSchedule:
    """A tariff schedule: seasons choose week profiles, week profiles choose a day profile per weekday,
    day profiles are switch points; special days override single dates."""
    seasons: List[Season] = field(default_factory=list)
    weeks: List[Week] = field(default_factory=list)
    switch_points: List[SwitchPoint] = field(default_factory=list)
    special_days: List[SpecialDay] = field(default_factory=list)

    @classmethod
    def _from_c(cls, s: R.ScheduleParams) -> "TariffSchedule":
        return cls([Season(x.Month, x.Day, x.WeekId) for x in s.Seasons[:s.SeasonsCount]],
                   [Week(x.WeekId, tuple(x.DayIds)) for x in s.Weeks[:s.WeeksCount]],
                   [SwitchPoint(x.DayId, x.Hour, x.Minute, x.ScheduleValue) for x in s.Days[:s.DaysCount]],
                   [SpecialDay(x.Month, x.Day, x.DayId) for x in s.SpecialDays[:s.SpecialDaysCount]])

    def _to_c(self) -> R.ScheduleParams:
        s = R.ScheduleParams()
        parts = ((self.seasons, s.Seasons, "SeasonsCount", R.SCHEDULE_SEASONS_MAX),
                 (self.weeks, s.Weeks, "WeeksCount", R.SCHEDULE_WEEKS_MAX),
                 (self.switch_points, s.Days, "DaysCount", R.SCHEDULE_DAYS_MAX),
                 (self.special_days, s.SpecialDays, "SpecialDaysCount", R.SCHEDULE_SPECIALDAYS_MAX))
        for items, _array, count, most in parts:
            if len(items) > most:
                raise ValueError("a tariff schedule holds at most %d %s" % (most, count[:-5].lower()))
            setattr(s, count, len(items))
        for i, x in enumerate(self.seasons):
            s.Seasons[i] = R.ScheduleSeason(x.month, x.day, x.week)
        for i, x in enumerate(self.weeks):
            if len(x.days) != 7:
                raise ValueError("a week profile names 7 day profiles")
            s.Weeks[i] = R.ScheduleWeek(x.id, (ctypes.c_uint8 * 7)(*x.days))
        for i, x in enumerate(self.switch_points):
            s.Days[i] = R.ScheduleDay(x.day, x.hour, x.minute, x.tariff)
        for i, x in enumerate(self.special_days):
            s.SpecialDays[i] = R.ScheduleSpecialDay(x.month, x.day, x.day_profile)
        return s


@dataclass(frozen=True)
class PowerLimit:
    """The power limit as the meter reports it: in force or not, the limit (three-phase: kW; other
    families in their client's unit) and its averaging or hold period as the family reports it."""
    enabled: bool
    limit: float = 0.0
    period: int = 0


@dataclass(frozen=True)
class DisplayItem:
    """An item the meter's display shows: a value type (and its name) and a tariff."""
    type: int
    name: str
    tariff: int = 0


@dataclass(frozen=True)
class TraceFrame:
    """A frame sent to (``direction == "sent"``) or received from the meter; password bytes are zero
    and listed in ``secrets`` as (offset, length) ranges."""
    direction: str
    time: _dt.datetime
    channel: str
    data: bytes
    secrets: Tuple[Tuple[int, int], ...] = ()


# ---- trace hook -------------------------------------------------------------------------------------

# Every ctypes callback ever given to the library stays alive: a frame already on its way may still reach a
# callback after it was replaced.
_trace_callbacks: List[Any] = []
_trace_lock = threading.Lock()


def set_trace(callback: Optional[Callable[[TraceFrame], None]], library: Optional[Library] = None) -> None:
    """Sends every frame the library writes or reads, on any line of this process, to ``callback`` (a
    TraceFrame), on the thread that exchanged it; None switches tracing off. Exceptions raised by the
    callback are ignored. Frame times are this computer's local time."""
    lib = library or load()
    with _trace_lock:
        if callback is None:
            lib.Kel_Trace_SetFrameCallback(R.TraceFrameFn(), None)
            return
        local = _dt.datetime.now().astimezone().tzinfo

        def on_frame(_user, frame_pointer):
            try:
                f = frame_pointer.contents
                data = ctypes.string_at(f.Bytes, f.Length) if f.Length else b""
                when = _to_datetime(lib, f.Time, local)
                callback(TraceFrame("sent" if f.Direction == 1 else "received", when,
                                    (f.ChannelName or b"").decode(errors="replace"), data,
                                    tuple((s.Offset, s.Length) for s in f.Secrets[:min(f.SecretsCount, 4)])))
            except Exception:  # noqa: BLE001 - a trace must never break the exchange
                pass

        new = R.TraceFrameFn(on_frame)
        _trace_callbacks.append(new)
        lib.Kel_Trace_SetFrameCallback(new, None)


# ---- time --------------------------------------------------------------------------------------------


def _to_datetime(lib: Library, t: R.DateTime, tz: _dt.tzinfo) -> Optional[_dt.datetime]:
    if t.Seconds == 0 and t.Microseconds == 0:
        return None
    y, mo, d, h, mi, s, ms = (ctypes.c_uint16(), ctypes.c_uint8(), ctypes.c_uint8(), ctypes.c_uint8(),
                              ctypes.c_uint8(), ctypes.c_uint8(), ctypes.c_uint16())
    rc = lib.Kel_Utils_DecodeDateTime(ctypes.byref(t), *(ctypes.byref(x) for x in (y, mo, d, h, mi, s, ms)))
    if rc & 0x80000000:
        return None
    return _dt.datetime(y.value, mo.value, d.value, h.value, mi.value, s.value, (t.Microseconds % 1000000),
                        tzinfo=tz)


def _from_datetime(lib: Library, when: Optional[_dt.datetime], tz: _dt.tzinfo) -> R.DateTime:
    record = R.DateTime()
    if when is None:
        return record
    if isinstance(when, _dt.date) and not isinstance(when, _dt.datetime):
        when = _dt.datetime(when.year, when.month, when.day)
    if when.tzinfo is not None:
        when = when.astimezone(tz)
    lib.check(lib.Kel_Utils_CreateDateTime(when.year, when.month, when.day, when.hour, when.minute, when.second,
                                           when.microsecond // 1000, ctypes.byref(record)), "converting %s" % when)
    record.Microseconds = when.microsecond
    return record


def _local_zone() -> _dt.tzinfo:
    return _dt.datetime.now().astimezone().tzinfo


# ---- the meter ------------------------------------------------------------------------------------------


def _check_family_arguments(protocol: str, address: int, password, level: Optional[int]) -> None:
    """Refuses addresses, passwords and levels a family cannot take, before any line is opened."""
    if protocol == "three-phase":
        if not 0 <= address <= 255:
            raise ValueError("a three-phase meter's address is 0 to 255")
        if level not in (None, 1, 2):
            raise ValueError("a three-phase meter's access level is 1 or 2")
        if isinstance(password, str) and (len(password) != 6 or any(c not in "0123456789" for c in password)):
            raise ValueError("a three-phase password is six digits")
    elif protocol == "single-phase":
        if not 0 <= address <= 0xFFFFFFFF:
            raise ValueError("a single-phase meter's address is a 32-bit number")
        if password is not None:
            raise ValueError("single-phase meters take no password")
    else:
        if not 1 <= address <= 16383:
            raise ValueError("a SPODES meter's address (HDLC physical address) is 1 to 16383")
        if level not in (None, 1, 2, 3):
            raise ValueError("a SPODES access level is 1 (public), 2 (reader) or 3 (configurator)")
        if level in (2, 3) and not password:
            raise ValueError("SPODES access level %d needs a password" % level)
        if password is not None:
            secret = password.encode() if isinstance(password, str) else bytes(password)
            if len(secret) > R.SPODES_PASSWORD_SIZE:
                raise ValueError("a SPODES password or secret is at most 20 bytes")


class Meter:
    """A meter on a serial port, TCP or UDP, read and configured through the library.

    Open it with ``Meter.open(...)``, preferably as a context manager::

        with kelmora.Meter.open(port="/dev/ttyUSB0", protocol="three-phase", address=5, password="222222") as m:
            print(m.identity().serial_number, m.time())

    One meter object is for one thread at a time, except ``stop()``, which any thread may call. Meters on
    the same line (an RS-485 bus) take turns through the line's device lock, also with other programs.
    """

    def __init__(self) -> None:
        raise TypeError("use Meter.open(...)")

    # ---- opening and closing ----------------------------------------------------------------------

    @classmethod
    def open(cls, port: Optional[str] = None, host: Optional[str] = None, tcp_port: Optional[int] = None,
             udp: Optional[int] = None, protocol: str = "three-phase", address: int = 0,
             password: Optional[Union[str, bytes]] = None, baud: int = 9600, parity: str = "none",
             level: Optional[int] = None, tz: Optional[_dt.tzinfo] = None, answer_timeout_ms: int = 1000,
             inter_byte_timeout_ms: int = 50, write_timeout_ms: int = 1000, connect_timeout_ms: int = 3000,
             lock_timeout_ms: int = _DEFAULT_LOCK_WAIT_MS, library: Optional[str] = None) -> "Meter":
        """Opens the line and the meter.

        Line (exactly one): ``port`` a serial device ("/dev/ttyUSB0") at ``baud`` and ``parity``
        ("none", "odd", "even"), 8 data bits, 1 stop bit; ``host`` with ``tcp_port`` for TCP; ``host``
        with ``udp`` (the UDP port number) for UDP.

        protocol: "three-phase", "single-phase" or "spodes".
        address: the meter's address (three-phase 0..255, single-phase 32 bits, SPODES the HDLC physical
            address 1..16383; SPODES over UDP speaks the wrapper, and the address is the meter's wrapper
            port).
        password: three-phase: six digits as text (or 6 raw bytes); SPODES: the reader's password
            (level 2) or the configurator's 16-character high-level secret (level 3); single-phase: none.
        level: three-phase 1 (read only) or 2 (configuration, the default); SPODES 1 public client (no
            password), 2 reader, 3 configurator (default: 3 with a password, else 1).
        tz: the meter's time zone (see the module's notes); default this computer's current offset.
        Time-outs are milliseconds; lock_timeout_ms bounds each operation's wait for the line's lock.
        library: the shared library's file (default: KELMORA_LIBRARY, then the installed SONAME).

        Three-phase meters open their session here (a wrong password raises AccessDenied); the other
        families reach the meter with the first operation.
        """
        if protocol not in PROTOCOLS:
            raise ValueError("protocol must be one of %s, not %r" % (", ".join(PROTOCOLS), protocol))
        over_tcp, over_udp = tcp_port is not None, udp is not None
        if (port is not None) + (host is not None) != 1 or (host is not None) != (over_tcp or over_udp) \
                or (over_tcp and over_udp):
            raise ValueError("give exactly one line: port=..., host=... with tcp_port=..., or host=... with udp=...")
        parities = {"none": 0, "odd": 1, "even": 2}
        if parity not in parities:
            raise ValueError("parity must be none, odd or even")
        _check_family_arguments(protocol, address, password, level)
        self = object.__new__(cls)
        self._lib = load(library)
        self.protocol = protocol
        self.address = address
        self.tz = tz or _local_zone()
        self._stop = threading.Event()
        self._hold = [False]  # a write that must not stop halfway is under way
        self._stop_seen = [False]  # the stop status reached the family's client
        self._closed = False
        self._keep: List[Any] = []  # ctypes objects the library points to
        self._port = self._tcp = self._udp = None
        self._channel = R.Channel()
        self._channel_made = False
        self._table = R.MeterInterface()
        self._client = None
        self._meter_object = None
        self._meter_made = False
        self._client_made = False
        try:
            if port is not None:
                self.line = port
                self._open_serial(port, baud, parities[parity])
            elif over_udp:
                self.line = "%s:%d (UDP)" % (host, int(udp))
                self._open_udp(host, int(udp))
            else:
                self.line = "%s:%d" % (host, tcp_port)
                self._open_tcp(host, int(tcp_port), connect_timeout_ms)
            self._guard_channel()
            timeouts = (write_timeout_ms, inter_byte_timeout_ms, answer_timeout_ms)
            if protocol == "three-phase":
                self._open_three_phase(address, password, level, timeouts, baud, parities[parity], lock_timeout_ms)
            elif protocol == "single-phase":
                self._open_single_phase(address, timeouts, baud, parities[parity], lock_timeout_ms)
            else:
                self._open_spodes(address, password, level, timeouts, baud, parities[parity], lock_timeout_ms,
                                  udp=over_udp)
        except BaseException:
            self.close()
            raise
        return self

    def _open_serial(self, port: str, baud: int, parity: int) -> None:
        lib = self._lib
        self._port = R.SerialPort()
        lib.Kel_P_Serial_CreateContext(ctypes.byref(self._port))
        lib.call("Kel_P_Serial_Factory_Open", "opening %s" % port, port.encode(), ctypes.byref(self._port))
        lib.call("Kel_SerialChannel_CreateContext", "taking the lock of %s" % port, ctypes.byref(self._port),
                 ctypes.byref(self._channel))
        self._channel_made = True
        lib.call("Kel_SerialChannel_SetParams", "setting %s to %d baud" % (port, baud), ctypes.byref(self._channel),
                 baud, parity, 8, 1, 0)

    def _open_tcp(self, host: str, port: int, timeout_ms: int) -> None:
        lib = self._lib
        self._tcp = R.TcpSocket()
        lib.Kel_P_Tcp_Create_Context(ctypes.byref(self._tcp))
        lib.call("Kel_P_Tcp_Client_Create", "connecting to %s" % self.line, ctypes.byref(self._tcp), host.encode(),
                 port, timeout_ms)
        lib.call("Kel_TcpChannel_CreateContext", "creating the TCP channel", ctypes.byref(self._tcp),
                 ctypes.byref(self._channel))
        self._channel_made = True

    def _open_udp(self, host: str, port: int) -> None:
        lib = self._lib
        self._udp = R.UdpSocket()
        lib.Kel_P_Udp_Create_Context(ctypes.byref(self._udp))
        lib.call("Kel_P_Udp_Client_Create", "opening %s" % self.line, ctypes.byref(self._udp), host.encode(), port)
        lib.call("Kel_UdpChannel_CreateContext", "creating the UDP channel", ctypes.byref(self._udp),
                 ctypes.byref(self._channel))
        self._channel_made = True

    def _guard_channel(self) -> None:
        """Puts the stop check in front of the channel's read slot: a read waits in steps of at most
        100 ms and ends with the host stop status once stop() was called, unless a write that must not
        stop halfway is under way (``_hold``). Every family's client ends its operation on that status
        (a request already written is left unanswered)."""
        # A copy of the slot pointer: a field read from the structure would follow later writes to it.
        original_read = R.ChannelReadFn(ctypes.cast(self._channel.Read, ctypes.c_void_p).value)
        stop, hold, seen = self._stop, self._hold, self._stop_seen

        def stopping() -> bool:
            return stop.is_set() and not hold[0]

        def read(owner, buffer, capacity, timeout_ms, received):
            if received:
                received[0] = 0
            if stopping():
                seen[0] = True
                return KEL_STOP_REQUESTED
            deadline = _time.monotonic() + timeout_ms / 1000.0
            while True:
                remaining = max(0, int((deadline - _time.monotonic()) * 1000))
                rc = original_read(owner, buffer, capacity, min(remaining, _STOP_POLL_MS), received)
                if rc & 0x80000000 or (received and received[0]) or remaining <= _STOP_POLL_MS:
                    return rc
                if stopping():
                    seen[0] = True
                    return KEL_STOP_REQUESTED

        guarded_read = R.ChannelReadFn(read)
        self._keep += [original_read, guarded_read]
        self._channel.Read = guarded_read

    def _make_meter_object(self, create: str, meter_class, lock_timeout_ms: int, options: int = 0) -> None:
        self._meter_object = meter_class()
        params = R.MeterCreateParams(ctypes.cast(ctypes.pointer(self._client), ctypes.c_void_p), lock_timeout_ms,
                                     options)
        self._lib.call(create, "creating the meter object", ctypes.byref(self._meter_object), ctypes.byref(params),
                       ctypes.byref(self._table))
        self._meter_made = True

    def _open_three_phase(self, address, password, level, timeouts, baud, parity, lock_timeout_ms) -> None:
        lib = self._lib
        level = 2 if level is None else level
        secret = None
        if password is not None:
            if isinstance(password, str):
                secret = bytes(ord(c) - ord("0") for c in password)
            else:
                secret = bytes(password)[:6]
        self._client = R.ThreePhaseClient()
        buffer = (ctypes.c_uint8 * 6).from_buffer_copy(secret.ljust(6, b"\0")) if secret is not None else None
        lib.call("Kel_Zephran3Phase_Client_CreateContext", "creating the meter client", ctypes.byref(self._client),
                 ctypes.byref(self._channel), address, 6 if secret is not None else 0, buffer, timeouts[0],
                 timeouts[1], timeouts[2], baud, parity, 8, 1, 0)
        lib.call("Kel_Zephran3Phase_Client_SetAccessLevel", "setting the access level", ctypes.byref(self._client),
                 level)
        self._make_meter_object("Kel_Zephran3PhaseMeter_CreateContext", R.ThreePhaseMeter, lock_timeout_ms)
        try:
            self._run(lambda: lib.Kel_Zephran3Phase_Application_Connect(
                ctypes.cast(ctypes.byref(self._client), ctypes.POINTER(R.ThreePhaseApplication)), 0, 0),
                "opening the session")
        except Refused as e:
            # The meter answers a wrong password (or a level it does not know) by refusing the session
            # request: that is an access refusal, whatever status byte the meter chose.
            raise AccessDenied(e.code, e.name, "access denied: wrong password for access level %d" % level,
                               step=e.step) from None

    def _open_single_phase(self, address, timeouts, baud, parity, lock_timeout_ms) -> None:
        self._client = R.SinglePhaseClient()
        self._lib.call("Kel_Zephran1Phase_Client_CreateContext", "creating the meter client",
                       ctypes.byref(self._client), ctypes.byref(self._channel), address, timeouts[0], timeouts[1],
                       timeouts[2], baud, parity, 8, 1, 0)
        self._make_meter_object("Kel_Zephran1PhaseMeter_CreateContext", R.SinglePhaseMeter, lock_timeout_ms)

    def _open_spodes(self, address, password, level, timeouts, baud, parity, lock_timeout_ms, udp) -> None:
        if level is None:
            level = 3 if password else 1
        params = R.SpodesClientParams()
        params.AccessLevel = level
        if level != 1:
            secret = password.encode() if isinstance(password, str) else bytes(password)
            params.PasswordLength = len(secret)
            ctypes.memmove(params.Password, secret, len(secret))
        params.Transport = 4 if udp else 1  # the wrapper over UDP, else HDLC
        params.ServerAddress = address
        params.Channel = ctypes.pointer(self._channel)
        params.BaudRate = baud
        params.Parity = parity
        params.ResponseTimeoutMs = min(timeouts[2], 0xFFFF)
        params.InterCharTimeoutMs = min(timeouts[1], 0xFFFF)
        # Kept (and cleared at close) for a fresh client after a stop: a SPODES client that saw the host's
        # stop reports its line as gone until it is disposed.
        self._spodes_params, self._lock_timeout_ms = params, lock_timeout_ms
        self._client = R.SpodesClient()
        self._start_spodes_client()

    def _start_spodes_client(self) -> None:
        self._lib.call("Kel_Spodes_Client_CreateContext", "creating the SPODES client", ctypes.byref(self._client),
                       ctypes.byref(self._spodes_params))
        self._client_made = True
        self._make_meter_object("Kel_SpodesMeter_CreateContext", R.SpodesMeter, self._lock_timeout_ms)

    def close(self) -> None:
        """Ends the session where the family has one, disposes the client and closes the line. Safe to
        call twice."""
        if getattr(self, "_closed", True):
            return
        self._closed = True
        lib = self._lib
        self._stop.clear()  # let a SPODES association be released
        self._dispose_meter()
        params = getattr(self, "_spodes_params", None)
        if params is not None:
            ctypes.memset(params.Password, 0, R.SPODES_PASSWORD_SIZE)
        if self._channel_made:
            lib.Kel_SerialChannel_Delete(ctypes.byref(self._channel))
        if self._port is not None and self._port.Descriptor >= 0:
            lib.Kel_P_Serial_Close(ctypes.byref(self._port))
        if self._tcp is not None:
            lib.Kel_P_Tcp_Close(ctypes.byref(self._tcp))
        if self._udp is not None:
            lib.Kel_P_Udp_Close(ctypes.byref(self._udp))

    def _dispose_meter(self) -> None:
        """Disposes the meter object (and with it a SPODES client), or a SPODES client without one."""
        if self._meter_made and self._table.DisposeContext:
            self._table.DisposeContext(self._table.Meter)
        elif self._client_made:
            self._lib.Kel_Spodes_Client_DisposeContext(ctypes.byref(self._client))
        self._meter_made = self._client_made = False
        self._table = R.MeterInterface()

    def __enter__(self) -> "Meter":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:  # noqa: BLE001
            pass

    def __repr__(self) -> str:
        return "<kelmora.Meter %s %s on %s%s>" % (self.protocol, self.address, getattr(self, "line", "?"),
                                                   " (closed)" if self._closed else "")

    # ---- stop ------------------------------------------------------------------------------------------

    def stop(self) -> None:
        """Asks the operation under way (from any thread) to end: it raises ``kelmora.Stopped`` as soon
        as the family's client gives up its exchange (within about 100 ms for the three-phase and
        single-phase meters, some seconds for a SPODES association), and so does every later operation
        until ``resume()``. Writes that must not stop
        halfway (tariff schedule, display items) finish first; a firmware update stops after the block
        on the line."""
        self._stop.set()

    def resume(self) -> None:
        """Allows operations again after ``stop()``. A SPODES meter whose client saw the stop gets a fresh
        client (the next operation opens a new association)."""
        if self.protocol == "spodes" and self._stop_seen[0] and not self._closed:
            self._stop.clear()  # the old association is released on the way out
            self._dispose_meter()
            self._start_spodes_client()
        self._stop_seen[0] = False
        self._stop.clear()

    @property
    def stopped(self) -> bool:
        return self._stop.is_set()

    # ---- plumbing --------------------------------------------------------------------------------------

    def _run(self, operation: Callable[[], int], step: str) -> int:
        if self._closed:
            raise ValueError("the meter is closed")
        lib = self._lib
        if self._stop.is_set() and not self._hold[0]:
            raise lib.error(KEL_STOP_REQUESTED, step)  # nothing is sent after a stop
        lib.Kel_P_System_ClearLastError()
        rc = operation()
        if rc & 0x80000000 or (rc & 0xFFFF0000) == KEL_STOP_REQUESTED:
            raise lib.error(rc, step)
        return rc

    def _word(self, name: str):
        fn = getattr(self._table, name)
        if not fn:
            raise NotSupported(0x8A0A0000, "KEL_E_NOT_OFFERED", "this meter family does not offer %s" % name,
                               step=name)
        return fn

    def _table_call(self, name: str, step: str, *args) -> int:
        fn = self._word(name)
        return self._run(lambda: fn(self._table.Meter, *args), step)

    def _held_write(self, name: str, step: str, *args) -> int:
        self._hold[0] = True
        try:
            return self._table_call(name, step, *args)
        finally:
            self._hold[0] = False

    def _reading(self, v: R.Value) -> Reading:
        return Reading(v.ValueType, V.name_of(v.ValueType, v.TariffRate), v.Value, V.unit_of(v.ValueType),
                       v.TariffRate, v.Quality)

    def _time(self, t: R.DateTime) -> Optional[_dt.datetime]:
        return _to_datetime(self._lib, t, self.tz)

    # ---- reading --------------------------------------------------------------------------------------

    def identity(self) -> Identity:
        """The meter's serial number, type, firmware versions, date of manufacture and parameters."""
        p = R.Passport()
        self._table_call("ReadPassport", "reading the identity", ctypes.byref(p))
        name = ""
        if self._table.ReadLogicalDeviceName:
            text = ctypes.create_string_buffer(64)
            self._table_call("ReadLogicalDeviceName", "reading the logical device name", text, len(text))
            name = text.value.decode(errors="replace")
        made = self._time(p.MeterCreateDate)
        return Identity(p.SerialNumber.decode(errors="replace"), p.MeterType.decode(errors="replace"),
                        p.MetrologyVersion.decode(errors="replace"), p.CommunicateVersion.decode(errors="replace"),
                        made.date() if made else None, name, p.PointData.decode(errors="replace"),
                        {x.ParamType: x.ParamValue for x in p.Params[:p.ParamsCount]})

    def time(self) -> _dt.datetime:
        """The meter's clock (plus the line's one-way delay), in the meter's time zone."""
        t = R.DateTime()
        self._table_call("ReadTime", "reading the clock", ctypes.byref(t))
        return self._time(t)

    def set_time(self, when: Optional[_dt.datetime] = None) -> None:
        """Sets the meter's clock to ``when`` (default: now). Aware datetimes are converted to the
        meter's time zone; naive ones are the meter's wall-clock time."""
        when = when or _dt.datetime.now(self.tz)
        t = _from_datetime(self._lib, when, self.tz)
        self._table_call("WriteTime", "setting the clock", ctypes.byref(t))

    def _instants(self, word: str, types: Sequence[int], step: str) -> Readings:
        request = R.ReadInstantsParams()
        if len(types) > R.MAX_INSTANT_VALUES:
            raise ValueError("at most %d value types a request" % R.MAX_INSTANT_VALUES)
        for i, t in enumerate(types):
            request.Types[i] = t
        request.TypesCount = len(types)
        result = R.InstantValues()
        self._table_call(word, step, ctypes.byref(request), ctypes.byref(result))
        return Readings(self._reading(v) for v in result.Values[:result.ValuesCount])

    def energy(self, tariffs: Union[str, int, Iterable[int]] = "all", types: Sequence[int] = ()) -> Readings:
        """The energy registers (Wh, varh, VAh) as the meter counts them now.

        tariffs: "all" (every tariff the meter gives, 0 being the total), one tariff number, or several.
        types: value types to ask for (default: every energy register the meter offers).
        """
        readings = self._instants("ReadInstantEnergy", types, "reading the energy")
        if tariffs == "all":
            return readings
        wanted = {tariffs} if isinstance(tariffs, int) else set(tariffs)
        return Readings(r for r in readings if r.tariff in wanted)

    def instant(self, types: Sequence[int] = ()) -> Readings:
        """Instant values: powers (W, var, VA), voltages, currents, power factors, frequency and the other
        quantities the meter offers (``types`` to ask for some only)."""
        return self._instants("ReadInstantValues", types, "reading the instant values")

    _PROFILES = {"load": ("ReadEnergyLoad", "ReadEnergyLoadPeriod"),
                 "additional": ("ReadEnergyAdditionalProfile", "ReadEnergyAdditionalProfilePeriod"),
                 "day": ("ReadEnergyDay", None), "month": ("ReadEnergyMonth", None)}

    def profile(self, start: Optional[_dt.datetime] = None, end: Optional[_dt.datetime] = None, kind: str = "load",
                capacity: int = 4096) -> Profile:
        """Profile records whose time lies in [start, end] (None: open), oldest first.

        kind: "load" (the load profile), "additional" (three-phase), "day" (daily energy) or "month".
        capacity: the most records returned; ``Profile.truncated`` tells when the meter had more.
        """
        if kind not in self._PROFILES:
            raise ValueError("kind is one of %s" % ", ".join(self._PROFILES))
        if capacity < 1:
            raise ValueError("capacity must be positive")
        request = R.ReadProfileParams(_from_datetime(self._lib, start, self.tz), _from_datetime(self._lib, end, self.tz))
        rows = (R.ProfileRecord * capacity)()
        written, truncated = ctypes.c_uint32(), ctypes.c_uint32()
        self._table_call(self._PROFILES[kind][0], "reading the %s profile" % kind, ctypes.byref(request), rows,
                         capacity, ctypes.byref(written), ctypes.byref(truncated))
        return Profile(kind, [ProfileRow(self._time(r.DateTime),
                                         Readings(self._reading(v) for v in r.Values[:r.ValuesCount]))
                              for r in rows[:written.value]], bool(truncated.value))

    def profile_period(self, kind: str = "load") -> _dt.timedelta:
        """The capture period of the load (or additional) profile."""
        word = self._PROFILES.get(kind, (None, None))[1]
        if word is None:
            raise ValueError("only the load and additional profiles have a capture period")
        seconds = ctypes.c_uint32()
        self._table_call(word, "reading the profile period", ctypes.byref(seconds))
        return _dt.timedelta(seconds=seconds.value)

    def events(self, start: Optional[_dt.datetime] = None, end: Optional[_dt.datetime] = None,
               journal: Optional[int] = None, capacity: int = 1000) -> Events:
        """Journal entries in [start, end] (None: open) in time order, of one journal or (None) all."""
        if capacity < 1:
            raise ValueError("capacity must be positive")
        request = R.ReadEventsParams(_from_datetime(self._lib, start, self.tz), _from_datetime(self._lib, end, self.tz),
                                     journal or 0)
        found = (R.Event * capacity)()
        written, truncated = ctypes.c_uint32(), ctypes.c_uint32()
        self._table_call("ReadEvents", "reading the events", ctypes.byref(request), found, capacity,
                         ctypes.byref(written), ctypes.byref(truncated))
        out = []
        for e in found[:written.value]:
            used = e.Data[0] if e.Data[0] <= R.EVENT_DATA_SIZE else 0
            out.append(Event(self._time(e.Time), e.JournalType, e.EventType, bytes(e.Data[:used])))
        return Events(out, bool(truncated.value))

    def tariff_schedule(self) -> TariffSchedule:
        """The meter's tariff schedule."""
        s = R.ScheduleParams()
        self._table_call("ReadTariffSchedule", "reading the tariff schedule", ctypes.byref(s))
        return TariffSchedule._from_c(s)

    def write_tariff_schedule(self, schedule: TariffSchedule, activation: Optional[_dt.datetime] = None) -> None:
        """Writes a tariff schedule; ``activation`` is when it takes effect on meters that keep a passive
        schedule (SPODES), None for at once. A stop() during the write is held until the whole schedule is
        in the meter (a half-written schedule would charge wrong tariffs); later operations then raise
        Stopped until resume()."""
        s = schedule._to_c()
        request = R.MeterScheduleWriteRequest(_from_datetime(self._lib, activation, self.tz))
        self._held_write("WriteTariffSchedule", "writing the tariff schedule", ctypes.byref(s), ctypes.byref(request))

    def load_state(self) -> bool:
        """True while the load relay is on."""
        state = ctypes.c_uint32()
        self._table_call("ReadLoadState", "reading the load state", ctypes.byref(state))
        return state.value == 1

    def set_load_state(self, on: bool) -> None:
        """Switches the load relay on or off (needs a configuration session)."""
        self._table_call("WriteLoadState", "switching the load %s" % ("on" if on else "off"), 1 if on else 2)

    def serial_number(self) -> str:
        """The meter's serial number."""
        text = ctypes.create_string_buffer(R.SERIAL_NUMBER_SIZE + 2)
        self._table_call("ReadSerialNumber", "reading the serial number", text, len(text))
        return text.value.decode(errors="replace")

    def logical_device_name(self) -> str:
        """The meter's logical device name (three-phase: "KEL", month and year of manufacture and the
        serial number)."""
        text = ctypes.create_string_buffer(64)
        self._table_call("ReadLogicalDeviceName", "reading the logical device name", text, len(text))
        return text.value.decode(errors="replace")

    def power_limit(self) -> PowerLimit:
        """The power limit in force (``enabled`` False when the meter has none)."""
        limit = R.MeterPowerLimit()
        self._table_call("ReadPowerLimit", "reading the power limit", ctypes.byref(limit))
        return PowerLimit(bool(limit.Enabled), limit.Limit, limit.Period)

    def set_power_limit(self, limit: PowerLimit) -> None:
        """Writes and enables the limit, or (``enabled`` False) only disables it."""
        record = R.MeterPowerLimit(1 if limit.enabled else 0, limit.limit, limit.period)
        self._table_call("WritePowerLimit", "writing the power limit", ctypes.byref(record))

    def display_items(self, active: bool = True) -> List[DisplayItem]:
        """The items the display cycles through (``active``), or every item the meter can show."""
        items = R.LcdValueList()
        word = "ReadLcdActiveValues" if active else "ReadLcdAllValues"
        self._table_call(word, "reading the display items", ctypes.byref(items))
        return [DisplayItem(x.ValueType, V.name_of(x.ValueType), x.TariffRate) for x in items.Values[:items.ValuesCount]]

    def set_display_items(self, items: Sequence[Union[DisplayItem, Tuple[int, int]]]) -> None:
        """Sets the items the display cycles through: DisplayItem records or (type, tariff) pairs. Like
        the tariff schedule, the list is written whole even when stop() comes during the write."""
        record = R.LcdValueList()
        if len(items) > R.MAX_LCD_VALUES:
            raise ValueError("at most %d display items" % R.MAX_LCD_VALUES)
        for i, item in enumerate(items):
            value_type, tariff = (item.type, item.tariff) if isinstance(item, DisplayItem) else item
            record.Values[i] = R.LcdValue(value_type, tariff)
        record.ValuesCount = len(items)
        self._held_write("WriteLcdActiveValues", "writing the display items", ctypes.byref(record))

    def setting(self) -> Optional[Tuple[int, float]]:
        """The family's setting as (type, value) (three-phase and single-phase 1: the display period or
        delay in seconds; SPODES 1: the display parameter), or None when the meter gives none."""
        record = R.SettingsValues()
        self._table_call("ReadSettings", "reading the settings", ctypes.byref(record))
        return (record.Type, record.Value) if record.ValuesCount else None

    def write_setting(self, setting_type: int, value: float) -> None:
        """Writes one setting (see ``setting``)."""
        record = R.SettingsValues(setting_type, value, 1)
        self._table_call("WriteSettings", "writing the settings", ctypes.byref(record))

    # ---- firmware -----------------------------------------------------------------------------------

    def update_firmware(self, image: bytes, progress: Optional[Callable[..., Any]] = None) -> None:
        """Loads a firmware image into the meter.

        Three-phase: ``image`` is the TI-TXT text; ``progress(done, total)`` gets the data lines handled.
        SPODES: ``image`` is the image file's bytes; ``progress(stage, percent)`` gets the transfer stage
        (1 enabled .. 8 activate) and its percentage.
        The progress callable runs on this thread; an exception it raises is ignored. ``stop()`` ends the
        update after the block under way.
        """
        lib = self._lib
        image = bytes(image)
        if self.protocol == "three-phase":
            def on_progress(_user, done, total):
                if progress is not None:
                    try:
                        progress(done, total)
                    except Exception:  # noqa: BLE001
                        pass
            callback = R.ThreePhaseUpdateProgressFn(on_progress)
            self._run(lambda: lib.Kel_Zephran3Phase_UpdateSoftWithProgress(ctypes.byref(self._client), image,
                                                                            len(image), callback, None),
                      "updating the firmware")
        elif self.protocol == "spodes":
            def on_stage(_context, stage, percent, cancel):
                if progress is not None:
                    try:
                        progress(stage, percent)
                    except Exception:  # noqa: BLE001
                        pass
                if self._stop.is_set() and cancel:
                    cancel[0] = 1
                return 0
            callback = R.SpodesImageProgressFn(on_stage)
            data = (ctypes.c_uint8 * len(image)).from_buffer_copy(image)
            self._run(lambda: lib.Kel_Spodes_Client_UpdateSoft(ctypes.byref(self._client), data, len(image), callback),
                      "updating the firmware")
        else:
            raise NotSupported(0x80400000, "KEL_E_NOT_IMPLEMENTED", "single-phase meters take no firmware update",
                               step="updating the firmware")
