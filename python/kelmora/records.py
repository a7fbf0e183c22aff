"""The C records of the library's public headers as ctypes structures.

Each class names its C type in ``_c_name_``; a test of the package builds a small C program from the
headers that prints the size, alignment and every field's offset and size of these types, and compares
them with the classes below, so a layout that drifts from the headers fails the tests. Classes marked
``_opaque_`` are large working contexts that Python only allocates and passes on (their size and
alignment are checked, not their fields).

Nothing here talks to the library; the classes are plain records owned by Python.
"""
from __future__ import annotations

import ctypes
from ctypes import (POINTER, Structure, c_char, c_char_p, c_double, c_int, c_int8, c_int16, c_int32, c_int64,
                    c_uint8, c_uint16, c_uint32, c_uint64, c_void_p)

# Array capacities of the shared records (kelmora/energy_values.h, energy_events.h, energy_schedule.h).
MAX_INSTANT_VALUES = 69
MAX_PROFILE_VALUES = 80
MAX_PASSPORT_PARAMS = 10
MAX_LCD_VALUES = 100
SERIAL_NUMBER_SIZE = 30
METER_TYPE_SIZE = 50
VERSION_SIZE = 20
POINT_DATA_SIZE = 72
EVENT_DATA_SIZE = 48
EVENTS_MAX = 100
SCHEDULE_SEASONS_MAX = 12
SCHEDULE_WEEKS_MAX = 12
SCHEDULE_DAYS_MAX = 84
SCHEDULE_SPECIALDAYS_MAX = 30
METER_INTERFACE_WORDS = 27
METER_LOCK_NAME_SIZE = 32
TRACE_SECRETS_MAX = 4
SOCKET_TEXT_SIZE = 50
SPODES_PASSWORD_SIZE = 20


class _Record(Structure):
    """Base of the records: a readable repr with the C name and the fields."""

    _c_name_ = ""
    _opaque_ = False

    def __repr__(self) -> str:
        if self._opaque_:
            return "<%s (%d bytes)>" % (self._c_name_, ctypes.sizeof(self))
        parts = []
        for name, *_ in self._fields_:
            if name.startswith("_"):
                continue
            parts.append("%s=%r" % (name, getattr(self, name)))
        return "%s(%s)" % (self._c_name_, ", ".join(parts))


# ---- foundation.h, platform*.h --------------------------------------------------------------------


class DateTime(_Record):
    """Kel_DateTime: wall-clock fields in the library's own count; both zero means "no date"."""
    _c_name_ = "Kel_DateTime"
    _fields_ = [("Seconds", c_int64), ("Microseconds", c_int64)]


class Stopwatch(_Record):
    _c_name_ = "Kel_P_Stopwatch"
    _fields_ = [("Running", c_uint32), ("StartSeconds", c_int64), ("StartNanoseconds", c_int64),
                ("LastSeconds", c_int64), ("LastNanoseconds", c_int64), ("AccumulatedMs", c_uint64)]


class SystemError_(_Record):
    """Kel_P_SystemError: what the operating system said when a system call of this thread failed."""
    _c_name_ = "Kel_P_SystemError"
    _fields_ = [("Kind", c_uint32), ("Number", c_int32), ("Call", c_char * 32), ("Text", c_char * 128)]


class Semaphore(_Record):
    _c_name_ = "Kel_P_Semaphore"
    _fields_ = [("Id", c_int32), ("Name", c_char * 256)]


class _Termios(_Record):
    """struct termios of Linux (glibc): four flag words, the line discipline, 32 control characters and
    the two speeds."""
    _c_name_ = "struct termios"
    _fields_ = [("c_iflag", c_uint32), ("c_oflag", c_uint32), ("c_cflag", c_uint32), ("c_lflag", c_uint32),
                ("c_line", c_uint8), ("c_cc", c_uint8 * 32), ("c_ispeed", c_uint32), ("c_ospeed", c_uint32)]


class _SerialStruct(_Record):
    """struct serial_struct of <linux/serial.h>; only its size and alignment matter here."""
    _c_name_ = "struct serial_struct"
    _opaque_ = True
    _fields_ = [("_words", c_uint64 * 9)]


class SerialPort(_Record):
    _c_name_ = "Kel_P_Serial"
    _fields_ = [("Descriptor", c_int32), ("Path", c_char * 256), ("SavedAttributes", _Termios),
                ("SavedDriverSettings", _SerialStruct), ("SavedModemLines", c_uint32), ("BaudRate", c_uint32),
                ("Parity", c_uint32), ("DataBits", c_uint8), ("StopBits", c_uint32), ("FlowControl", c_uint32),
                ("FlushEnabled", c_uint32)]


class TcpSocket(_Record):
    _c_name_ = "Kel_P_Tcp"
    _fields_ = [("Descriptor", c_int32), ("Host", c_char * SOCKET_TEXT_SIZE), ("Port", c_uint16),
                ("Connection", c_char * SOCKET_TEXT_SIZE), ("TimeoutMs", c_uint32)]


class UdpSocket(_Record):
    _c_name_ = "Kel_P_Udp"
    _fields_ = [("Descriptor", c_int32), ("Host", c_char * SOCKET_TEXT_SIZE), ("Port", c_uint16),
                ("Connection", c_char * SOCKET_TEXT_SIZE), ("PeerHost", c_char * SOCKET_TEXT_SIZE),
                ("PeerPort", c_uint16), ("Kind", c_uint32)]


# ---- channels.h ---------------------------------------------------------------------------------------

ChannelWriteFn = ctypes.CFUNCTYPE(c_uint32, c_void_p, POINTER(c_uint8), c_uint32, c_uint32, POINTER(c_uint32))
ChannelReadFn = ctypes.CFUNCTYPE(c_uint32, c_void_p, POINTER(c_uint8), c_uint32, c_uint32, POINTER(c_uint32))
_ChannelClearBufferFn = ctypes.CFUNCTYPE(c_uint32, c_void_p, c_uint32)
_ChannelReOpenFn = ctypes.CFUNCTYPE(c_uint32, c_void_p, c_uint32)
_ChannelSetParamsFn = ctypes.CFUNCTYPE(c_uint32, c_void_p, c_uint32, c_uint32, c_uint8, c_uint32, c_uint32)
_ChannelIsConnectedFn = ctypes.CFUNCTYPE(c_uint32, c_void_p, POINTER(c_uint32))
_ChannelHookFn = ctypes.CFUNCTYPE(c_uint32, c_void_p)
_ChannelDelayFn = ctypes.CFUNCTYPE(c_uint32, c_void_p, POINTER(c_uint32))


class Channel(_Record):
    """Kel_SerialChannel: the byte channel with the transport's operation slots."""
    _c_name_ = "Kel_SerialChannel"
    _fields_ = [("Owner", c_void_p), ("Type", c_uint32), ("LockName", c_char_p), ("LockCreated", c_uint32),
                ("LockOpened", c_uint32), ("Lock", Semaphore), ("BaudRate", c_uint32), ("Parity", c_uint32),
                ("DataBits", c_uint8), ("StopBits", c_uint32), ("FlowControl", c_uint32), ("Stopwatch", Stopwatch),
                ("Write", ChannelWriteFn), ("Read", ChannelReadFn), ("ClearBuffer", _ChannelClearBufferFn),
                ("ReOpen", _ChannelReOpenFn), ("SetParams", _ChannelSetParamsFn),
                ("IsConnected", _ChannelIsConnectedFn), ("LockHook", _ChannelHookFn),
                ("UnlockHook", _ChannelHookFn), ("ChannelDelay", _ChannelDelayFn)]


class CallbackChannel(_Record):
    _c_name_ = "Kel_CallbackChannel"
    _fields_ = [("UserContext", c_void_p), ("WriteCallback", ChannelWriteFn), ("ReadCallback", ChannelReadFn)]


class TraceSecret(_Record):
    _c_name_ = "Kel_TraceSecret"
    _fields_ = [("Offset", c_uint32), ("Length", c_uint32)]


class TraceFrame(_Record):
    """Kel_TraceFrame: one frame sent or received, valid only during the trace callback."""
    _c_name_ = "Kel_TraceFrame"
    _fields_ = [("Direction", c_uint32), ("ChannelType", c_uint32), ("ChannelName", c_char_p), ("Time", DateTime),
                ("Bytes", POINTER(c_uint8)), ("Length", c_uint32), ("SecretsCount", c_uint32),
                ("Secrets", TraceSecret * TRACE_SECRETS_MAX)]


TraceFrameFn = ctypes.CFUNCTYPE(None, c_void_p, POINTER(TraceFrame))
TextCallbackFn = ctypes.CFUNCTYPE(None, c_char_p)

# ---- energy_values.h, energy_events.h, energy_schedule.h, energy_text.h -------------------------------


class Value(_Record):
    """Kel_EnergyShared_Value: one reading of one quantity."""
    _c_name_ = "Kel_EnergyShared_Value"
    _fields_ = [("ValueType", c_uint32), ("Value", c_double), ("Quality", c_int32), ("TariffRate", c_uint8)]


class ReadInstantsParams(_Record):
    _c_name_ = "Kel_EnergyShared_ReadInstantsParams"
    _fields_ = [("Types", c_uint32 * MAX_INSTANT_VALUES), ("TypesCount", c_uint8)]


class InstantValues(_Record):
    _c_name_ = "Kel_EnergyShared_InstantValues"
    _fields_ = [("Values", Value * MAX_INSTANT_VALUES), ("ValuesCount", c_uint8)]


class ProfileRecord(_Record):
    _c_name_ = "Kel_EnergyShared_ProfileRecord"
    _fields_ = [("DateTime", DateTime), ("Values", Value * MAX_PROFILE_VALUES), ("ValuesCount", c_uint8)]


class ReadProfileParams(_Record):
    _c_name_ = "Kel_EnergyShared_ReadProfileParams"
    _fields_ = [("StartTime", DateTime), ("EndTime", DateTime)]


class PassportParam(_Record):
    _c_name_ = "Kel_EnergyShared_PassportParam"
    _fields_ = [("ParamType", c_uint32), ("ParamValue", c_double)]


class Passport(_Record):
    _c_name_ = "Kel_EnergyShared_Passport"
    _fields_ = [("SerialNumber", c_char * SERIAL_NUMBER_SIZE), ("MeterType", c_char * METER_TYPE_SIZE),
                ("MetrologyVersion", c_char * VERSION_SIZE), ("CommunicateVersion", c_char * VERSION_SIZE),
                ("MeterCreateDate", DateTime), ("PointData", c_char * POINT_DATA_SIZE),
                ("Params", PassportParam * MAX_PASSPORT_PARAMS), ("ParamsCount", c_uint8)]


class LcdValue(_Record):
    _c_name_ = "Kel_EnergyShared_LcdValue"
    _fields_ = [("ValueType", c_uint32), ("TariffRate", c_uint8)]


class LcdValueList(_Record):
    _c_name_ = "Kel_EnergyShared_LcdValueList"
    _fields_ = [("Values", LcdValue * MAX_LCD_VALUES), ("ValuesCount", c_uint8)]


class SettingsValues(_Record):
    _c_name_ = "Kel_EnergyShared_SettingsValues"
    _fields_ = [("Type", c_uint32), ("Value", c_double), ("ValuesCount", c_uint8)]


class DateRange(_Record):
    _c_name_ = "Kel_EnergyShared_DateRange"
    _fields_ = [("Start", DateTime), ("End", DateTime)]


class Event(_Record):
    """Kel_EnergyShared_Event: one journal entry."""
    _c_name_ = "Kel_EnergyShared_Event"
    _fields_ = [("JournalType", c_uint32), ("EventType", c_uint8), ("Time", DateTime),
                ("Data", c_uint8 * EVENT_DATA_SIZE)]


class EventList(_Record):
    _c_name_ = "Kel_EnergyShared_EventList"
    _fields_ = [("Events", Event * EVENTS_MAX), ("EventsCount", c_uint8)]


class ReadEventsParams(_Record):
    _c_name_ = "Kel_EnergyShared_ReadEventsParams"
    _fields_ = [("StartTime", DateTime), ("EndTime", DateTime), ("JournalType", c_uint32)]


class ReadEventsEntry(_Record):
    _c_name_ = "Kel_EnergyShared_ReadEventsEntry"
    _fields_ = [("StartEntry", c_uint16), ("EndEntry", c_uint16), ("JournalType", c_uint32)]


class ScheduleSeason(_Record):
    _c_name_ = "Kel_EnergyShared_ScheduleSeason"
    _fields_ = [("Month", c_uint8), ("Day", c_uint8), ("WeekId", c_uint8)]


class ScheduleWeek(_Record):
    _c_name_ = "Kel_EnergyShared_ScheduleWeek"
    _fields_ = [("WeekId", c_uint8), ("DayIds", c_uint8 * 7)]


class ScheduleDay(_Record):
    _c_name_ = "Kel_EnergyShared_ScheduleDay"
    _fields_ = [("DayId", c_uint8), ("Hour", c_uint8), ("Minute", c_uint8), ("ScheduleValue", c_uint8)]


class ScheduleSpecialDay(_Record):
    _c_name_ = "Kel_EnergyShared_ScheduleSpecialDay"
    _fields_ = [("Month", c_uint8), ("Day", c_uint8), ("DayId", c_uint8)]


class ScheduleParams(_Record):
    _c_name_ = "Kel_EnergyShared_ScheduleParams"
    _fields_ = [("Seasons", ScheduleSeason * SCHEDULE_SEASONS_MAX), ("SeasonsCount", c_uint8),
                ("Weeks", ScheduleWeek * SCHEDULE_WEEKS_MAX), ("WeeksCount", c_uint8),
                ("Days", ScheduleDay * SCHEDULE_DAYS_MAX), ("DaysCount", c_uint8),
                ("SpecialDays", ScheduleSpecialDay * SCHEDULE_SPECIALDAYS_MAX), ("SpecialDaysCount", c_uint8)]


class FeatureParams(_Record):
    _c_name_ = "Kel_EnergyShared_FeatureParams"
    _fields_ = [("Number", c_uint32), ("Kind", c_uint32), ("FloatValue", c_double), ("IntValue", c_uint32),
                ("Flag", c_uint32), ("Text", c_char * 20), ("Mode", c_uint32), ("UnitCode", c_uint32)]


# ---- meter_interface.h -----------------------------------------------------------------------------


class MeterCreateParams(_Record):
    _c_name_ = "Kel_MeterCreateParams"
    _fields_ = [("Client", c_void_p), ("LockTimeout", c_uint32), ("Options", c_uint32)]


class MeterHead(_Record):
    _c_name_ = "Kel_MeterHead"
    _fields_ = [("Params", MeterCreateParams), ("OwnLockChannel", Channel), ("Channel", POINTER(Channel)),
                ("OwnLockName", c_char * METER_LOCK_NAME_SIZE)]


class MeterPowerLimit(_Record):
    _c_name_ = "Kel_MeterPowerLimit"
    _fields_ = [("Enabled", c_uint32), ("Limit", c_double), ("Period", c_uint32)]


class MeterScheduleWriteRequest(_Record):
    _c_name_ = "Kel_MeterScheduleWriteRequest"
    _fields_ = [("ActivationTime", DateTime)]


_ReadTextFn = ctypes.CFUNCTYPE(c_uint32, c_void_p, POINTER(c_char), c_uint32)
_ReadTimeFn = ctypes.CFUNCTYPE(c_uint32, c_void_p, POINTER(DateTime))
_WriteTimeFn = ctypes.CFUNCTYPE(c_uint32, c_void_p, POINTER(DateTime))
_ReadPassportFn = ctypes.CFUNCTYPE(c_uint32, c_void_p, POINTER(Passport))
_ReadInstantsFn = ctypes.CFUNCTYPE(c_uint32, c_void_p, POINTER(ReadInstantsParams), POINTER(InstantValues))
_ReadPeriodFn = ctypes.CFUNCTYPE(c_uint32, c_void_p, POINTER(c_uint32))
_ReadProfileFn = ctypes.CFUNCTYPE(c_uint32, c_void_p, POINTER(ReadProfileParams), POINTER(ProfileRecord), c_uint32,
                                  POINTER(c_uint32), POINTER(c_uint32))
_ReadEventsFn = ctypes.CFUNCTYPE(c_uint32, c_void_p, POINTER(ReadEventsParams), POINTER(Event), c_uint32,
                                 POINTER(c_uint32), POINTER(c_uint32))
_ReadLoadStateFn = ctypes.CFUNCTYPE(c_uint32, c_void_p, POINTER(c_uint32))
_WriteLoadStateFn = ctypes.CFUNCTYPE(c_uint32, c_void_p, c_uint32)
_ReadPowerLimitFn = ctypes.CFUNCTYPE(c_uint32, c_void_p, POINTER(MeterPowerLimit))
_WritePowerLimitFn = ctypes.CFUNCTYPE(c_uint32, c_void_p, POINTER(MeterPowerLimit))
_ReadScheduleFn = ctypes.CFUNCTYPE(c_uint32, c_void_p, POINTER(ScheduleParams))
_WriteScheduleFn = ctypes.CFUNCTYPE(c_uint32, c_void_p, POINTER(ScheduleParams), POINTER(MeterScheduleWriteRequest))
_ReadLcdFn = ctypes.CFUNCTYPE(c_uint32, c_void_p, POINTER(LcdValueList))
_WriteLcdFn = ctypes.CFUNCTYPE(c_uint32, c_void_p, POINTER(LcdValueList))
_ReadSettingsFn = ctypes.CFUNCTYPE(c_uint32, c_void_p, POINTER(SettingsValues))
_WriteSettingsFn = ctypes.CFUNCTYPE(c_uint32, c_void_p, POINTER(SettingsValues))
_DisposeFn = ctypes.CFUNCTYPE(c_uint32, c_void_p)


class MeterInterface(_Record):
    """Kel_MeterInterface: the uniform meter interface, 27 words filled by a family's CreateContext;
    words a family does not offer are null."""
    _c_name_ = "Kel_MeterInterface"
    _fields_ = [("Meter", c_void_p),
                ("ReadLogicalDeviceName", _ReadTextFn), ("ReadSerialNumber", _ReadTextFn),
                ("ReadTime", _ReadTimeFn), ("WriteTime", _WriteTimeFn), ("ReadPassport", _ReadPassportFn),
                ("ReadInstantValues", _ReadInstantsFn), ("ReadInstantEnergy", _ReadInstantsFn),
                ("ReadEnergyLoadPeriod", _ReadPeriodFn), ("ReadEnergyAdditionalProfilePeriod", _ReadPeriodFn),
                ("ReadEnergyLoad", _ReadProfileFn), ("ReadEnergyAdditionalProfile", _ReadProfileFn),
                ("ReadEnergyDay", _ReadProfileFn), ("ReadEnergyMonth", _ReadProfileFn),
                ("ReadEvents", _ReadEventsFn), ("ReadLoadState", _ReadLoadStateFn),
                ("WriteLoadState", _WriteLoadStateFn), ("ReadPowerLimit", _ReadPowerLimitFn),
                ("WritePowerLimit", _WritePowerLimitFn), ("ReadTariffSchedule", _ReadScheduleFn),
                ("WriteTariffSchedule", _WriteScheduleFn), ("ReadLcdAllValues", _ReadLcdFn),
                ("ReadLcdActiveValues", _ReadLcdFn), ("WriteLcdActiveValues", _WriteLcdFn),
                ("ReadSettings", _ReadSettingsFn), ("WriteSettings", _WriteSettingsFn),
                ("DisposeContext", _DisposeFn)]


# ---- three_phase.h, three_phase_meter.h, three_phase_firmware.h --------------------------------------


class ThreePhaseTransport(_Record):
    _c_name_ = "Kel_Zephran3Phase_Transport_Context"
    _fields_ = [("Channel", POINTER(Channel)), ("NetworkAddress", c_uint32), ("WriteTimeoutMs", c_uint32),
                ("InterByteTimeoutMs", c_uint32), ("AnswerTimeoutMs", c_uint32), ("PreTransmitDelayMs", c_uint32),
                ("ChannelType", c_uint32), ("TransmitFrame", c_uint8 * 64), ("TransmitLength", c_uint32),
                ("ReceiveBuffer", c_uint8 * 512), ("ReceiveCount", c_uint32), ("AnswerStopwatch", Stopwatch)]


class ThreePhaseApplication(_Record):
    _c_name_ = "Kel_Zephran3Phase_Application_Context"
    _fields_ = [("Transport", ThreePhaseTransport), ("Password", c_uint8 * 6), ("AccessLevel", c_uint8),
                ("Reserved", c_uint8), ("SessionStopwatch", Stopwatch), ("ExchangeStopwatch", Stopwatch),
                ("Connected", c_uint32), ("FirmwareVersion", c_uint32), ("MeterConstant", c_uint32),
                ("NominalVoltage", c_double), ("ExtendedJournals", c_uint32), ("ExtraEvents", c_uint32),
                ("DisplayGroupA", c_uint32), ("DisplayGroupB", c_uint32), ("SecondDayEnergy", c_uint32),
                ("WriteRefused4", c_uint32), ("Request", c_uint8 * 64), ("RequestLength", c_uint32),
                ("Answer", c_uint8 * 512), ("AnswerLength", c_int32), ("DistortionUnsupported", c_uint32),
                ("TemperatureUnsupported", c_uint32)]


class ThreePhaseProfile(_Record):
    _c_name_ = "Kel_Zephran3Phase_Profile_Context"
    _fields_ = [("Client", c_void_p), ("MemorySize", c_uint32), ("StartTime", DateTime), ("LastAddress", c_uint32),
                ("LastTime", DateTime), ("PeriodMinutes", c_uint32), ("RecordsPerRead", c_uint32)]


class ThreePhaseEvents(_Record):
    _c_name_ = "Kel_Zephran3Phase_Events_Context"
    _fields_ = [("Client", c_void_p), ("ChangeCache", (c_uint8 * 13) * 48), ("CoverChangeCache", c_uint8 * 120)]


class ThreePhaseTariff(_Record):
    _c_name_ = "Kel_Zephran3Phase_Tariff_Context"
    _fields_ = [("Client", c_void_p)]


class ThreePhaseClient(_Record):
    """Kel_Zephran3Phase_Client_Context: everything one three-phase meter needs."""
    _c_name_ = "Kel_Zephran3Phase_Client_Context"
    _fields_ = [("Application", ThreePhaseApplication), ("Profile", ThreePhaseProfile), ("Events", ThreePhaseEvents),
                ("Tariff", ThreePhaseTariff), ("BaudRate", c_uint32), ("Parity", c_uint32), ("DataBits", c_uint32),
                ("StopBits", c_uint32), ("FlowControl", c_uint32), ("JournalBlockLimit", c_uint32)]


class ThreePhaseMeter(_Record):
    _c_name_ = "Kel_Zephran3PhaseMeter"
    _fields_ = [("Head", MeterHead), ("Values", Value * 60), ("JournalRanges", DateRange * 48)]


ThreePhaseUpdateProgressFn = ctypes.CFUNCTYPE(None, c_void_p, c_uint32, c_uint32)

# ---- single_phase.h, single_phase_meter.h -------------------------------------------------------------

_SP_FRAME = 64     # KEL_ZEPHRAN1PHASE_FRAME_SIZE
_SP_REQUEST = 64   # KEL_ZEPHRAN1PHASE_REQUEST_SIZE
_SP_RECEIVE = 128  # KEL_ZEPHRAN1PHASE_RECEIVE_SIZE


class SinglePhaseTransport(_Record):
    _c_name_ = "Kel_Zephran1Phase_Transport_Context"
    _fields_ = [("Channel", POINTER(Channel)), ("Address", c_uint32), ("WriteTimeoutMs", c_uint32),
                ("ReadTimeoutMs", c_uint32), ("AnswerTimeoutMs", c_uint32), ("TransmitFrame", c_uint8 * _SP_FRAME),
                ("TransmitLength", c_uint32), ("ReceiveBuffer", c_uint8 * _SP_RECEIVE),
                ("AnswerStopwatch", Stopwatch), ("ExpectedLength", c_uint32)]


class SinglePhaseApplication(_Record):
    _c_name_ = "Kel_Zephran1Phase_Application_Context"
    _fields_ = [("Transport", SinglePhaseTransport), ("IdleStopwatch", Stopwatch), ("ExchangeStopwatch", Stopwatch),
                ("Request", c_uint8 * _SP_REQUEST), ("RequestLength", c_uint32), ("Answer", c_uint8 * _SP_RECEIVE),
                ("AnswerLength", c_uint32)]


class SinglePhaseEvent(_Record):
    _c_name_ = "Kel_Zephran1Phase_Event"
    _fields_ = [("Code", c_uint32), ("Hour", c_uint8), ("Minute", c_uint8), ("Second", c_uint8), ("Day", c_uint8),
                ("Month", c_uint8), ("Year", c_uint8)]


class SinglePhaseStatusEvent(_Record):
    _c_name_ = "Kel_Zephran1Phase_StatusEvent"
    _fields_ = [("Flags", c_uint8 * 5), ("Day", c_uint8), ("Month", c_uint8), ("Year", c_uint8)]


class SinglePhaseJournalMark(_Record):
    _c_name_ = "Kel_Zephran1Phase_JournalMark"
    _fields_ = [("Newest", SinglePhaseEvent), ("Changed", c_uint32)]


class SinglePhaseStatusJournalMark(_Record):
    _c_name_ = "Kel_Zephran1Phase_StatusJournalMark"
    _fields_ = [("Newest", SinglePhaseStatusEvent), ("Changed", c_uint32)]


class SinglePhaseClient(_Record):
    """Kel_Zephran1Phase_Client_Context: everything one single-phase meter needs."""
    _c_name_ = "Kel_Zephran1Phase_Client_Context"
    _fields_ = [("Application", SinglePhaseApplication), ("BaudRate", c_uint32), ("Parity", c_uint32),
                ("DataBits", c_uint8), ("StopBits", c_uint32), ("FlowControl", c_uint32),
                ("Journal1", SinglePhaseJournalMark), ("Journal2", SinglePhaseJournalMark),
                ("Journal3", SinglePhaseStatusJournalMark), ("Journal4", SinglePhaseJournalMark * 8),
                ("Journal5", SinglePhaseJournalMark)]


class SinglePhaseMeter(_Record):
    _c_name_ = "Kel_Zephran1PhaseMeter"
    _fields_ = [("Head", MeterHead), ("Extended", c_uint32), ("Probed", c_uint32)]


# ---- spodes.h, spodes_meter.h, spodes_firmware.h -------------------------------------------------------


class SpodesClientParams(_Record):
    _c_name_ = "Kel_Spodes_ClientParams"
    _fields_ = [("AccessLevel", c_uint32), ("PasswordLength", c_uint8), ("Password", c_uint8 * SPODES_PASSWORD_SIZE),
                ("Transport", c_uint32), ("ServerAddress", c_uint32), ("Channel", POINTER(Channel)),
                ("BaudRate", c_uint32), ("Parity", c_uint32), ("PlcRead", c_void_p), ("PlcSend", c_void_p),
                ("PlcTryLock", c_void_p), ("PlcUnlock", c_void_p), ("PlcSessionA", c_uint8),
                ("PlcSessionB", c_uint8), ("PlcSession", c_void_p), ("ResponseTimeoutMs", c_uint16),
                ("InterCharTimeoutMs", c_uint16), ("ReleaseBeforeAssociate", c_uint32),
                ("ReuseLimitSeconds", c_uint32)]


class SpodesClient(_Record):
    """Kel_Spodes_Client: the SPODES client with its typed DLMS client inside (61 kB of working state that
    Python only allocates)."""
    _c_name_ = "Kel_Spodes_Client"
    _opaque_ = True
    _fields_ = [("_words", c_uint64 * (61400 // 8))]


class SpodesMeter(_Record):
    _c_name_ = "Kel_SpodesMeter"
    _fields_ = [("Head", MeterHead)]


class SpodesMaxDemand(_Record):
    _c_name_ = "Kel_Spodes_MaxDemand"
    _fields_ = [("ValueType", c_uint32), ("TariffRate", c_uint8), ("LogicalName", c_uint8 * 6), ("Name", c_char * 64),
                ("Value", c_double), ("UnitCode", c_uint8), ("UnitText", c_char * 12), ("Status", c_uint8),
                ("CaptureTime", DateTime)]


SpodesImageProgressFn = ctypes.CFUNCTYPE(c_uint32, c_void_p, c_uint32, c_uint8, POINTER(c_uint32))
_SpodesImageGetDataFn = ctypes.CFUNCTYPE(c_uint32, c_void_p, c_uint32, POINTER(c_uint8), c_uint32)


class SpodesImageTransferParams(_Record):
    _c_name_ = "Kel_Spodes_ImageTransferParams"
    _fields_ = [("Data", POINTER(c_uint8)), ("DataSize", c_uint32), ("CallbackContext", c_void_p),
                ("GetData", _SpodesImageGetDataFn), ("Stage", c_int32), ("Progress", SpodesImageProgressFn),
                ("ImageBlockSize", c_uint32), ("Identifier", POINTER(c_uint8)), ("IdentifierLength", c_uint8),
                ("Signature", POINTER(c_uint8)), ("SignatureLength", c_uint8), ("InitiateTimeout", c_uint8),
                ("VerifyTimeout", c_uint8), ("ActivateTimeout", c_uint8)]


def all_records() -> list:
    """Every record class of this module (for the layout test)."""
    found = []
    for item in list(globals().values()):
        if isinstance(item, type) and issubclass(item, _Record) and item is not _Record:
            found.append(item)
    return found


__all__ = [cls.__name__ for cls in all_records()] + ["all_records"]

# Unused names kept importable for the generated prototypes (kelmora/_prototypes.py).
_unused = (c_int, c_int8, c_int16)
