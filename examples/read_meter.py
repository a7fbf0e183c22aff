#!/usr/bin/env python3
"""Reads a three-phase meter through the library's flat interface with ctypes: the serial number, the
clock and the total energy, as the C example read_meter.c does.

    KELMORA_PASSWORD=222222 python3 read_meter.py DEVICE [ADDRESS]

The library is loaded by its SONAME, libKelmora.Factory.RezovErodudo.so.1 (found through the system's
library path or LD_LIBRARY_PATH), or from the path in the environment variable KELMORA_LIBRARY.
"""
import ctypes
import os
import sys


class DateTime(ctypes.Structure):
    _fields_ = [("Seconds", ctypes.c_int64), ("Microseconds", ctypes.c_int64)]


class Value(ctypes.Structure):
    """Kel_EnergyShared_Value."""
    _fields_ = [("ValueType", ctypes.c_uint32), ("Value", ctypes.c_double), ("Quality", ctypes.c_int32),
                ("TariffRate", ctypes.c_uint8)]


class SystemError_(ctypes.Structure):
    """Kel_P_SystemError."""
    _fields_ = [("Kind", ctypes.c_uint32), ("Number", ctypes.c_int32), ("Call", ctypes.c_char * 32),
                ("Text", ctypes.c_char * 128)]


def load():
    lib = ctypes.CDLL(os.environ.get("KELMORA_LIBRARY", "libKelmora.Factory.RezovErodudo.so.1"))
    for name in ("Kel_Result_Name", "Kel_Result_Text"):
        getattr(lib, name).restype = ctypes.c_char_p
        getattr(lib, name).argtypes = [ctypes.c_uint32]
    lib.Kel_Version_Text.restype = ctypes.c_char_p
    lib.CreateSerialChannelContext.argtypes = [ctypes.c_int32, ctypes.c_char_p]
    lib.ZephranCreate.argtypes = [ctypes.c_int32, ctypes.c_uint32, ctypes.c_uint8, ctypes.c_uint32, ctypes.c_uint32,
                                  ctypes.c_uint32, ctypes.c_uint32, ctypes.c_char_p]
    lib.ZephranReadSerial.argtypes = [ctypes.c_int32, ctypes.c_char_p, ctypes.c_uint32, ctypes.POINTER(DateTime)]
    lib.ZephranReadTime.argtypes = [ctypes.c_int32, ctypes.POINTER(ctypes.c_uint32)]
    lib.ZephranReadEnergy.argtypes = [ctypes.c_int32, ctypes.c_uint8, ctypes.c_uint8, ctypes.c_uint32,
                                      ctypes.POINTER(ctypes.c_uint8), ctypes.POINTER(Value), ctypes.c_uint16,
                                      ctypes.POINTER(ctypes.c_uint16)]
    for name in ("Init", "CreateSerialChannelContext", "ZephranCreate", "ZephranReadSerial", "ZephranReadTime",
                 "ZephranReadEnergy", "CloseSerialChannelContext", "Kel_P_System_GetLastError"):
        getattr(lib, name).restype = ctypes.c_uint32
    return lib


def check(lib, step, rc):
    """Stops with the result code's name and meaning, and the system's reason, when rc is a failure."""
    if rc & 0x80000000:
        reason = SystemError_()
        lib.Kel_P_System_GetLastError(ctypes.byref(reason))
        detail = ": %s: %s" % (reason.Call.decode(), reason.Text.decode()) if reason.Kind else ""
        sys.exit("read_meter.py: %s failed: 0x%08X %s (%s)%s" % (
            step, rc, lib.Kel_Result_Name(rc).decode(), lib.Kel_Result_Text(rc).decode(), detail))


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: read_meter.py DEVICE [ADDRESS]")
    device = sys.argv[1].encode()
    address = int(sys.argv[2]) if len(sys.argv) == 3 else 0
    password = os.environ.get("KELMORA_PASSWORD")
    lib = load()
    print("library %s" % lib.Kel_Version_Text().decode())

    lib.Init()
    check(lib, "opening the serial port", lib.CreateSerialChannelContext(0, device))
    check(lib, "creating the meter client",
          lib.ZephranCreate(0, address, 0, 1000, 50, 1000, 9600, password.encode() if password else None))

    serial = ctypes.create_string_buffer(16)
    made = DateTime()
    check(lib, "reading the serial number", lib.ZephranReadSerial(0, serial, 16, ctypes.byref(made)))
    print("serial number %s" % serial.value.decode())

    seconds = ctypes.c_uint32()
    check(lib, "reading the clock", lib.ZephranReadTime(0, ctypes.byref(seconds)))
    # The meter's wall-clock fields, counted as if they were UTC.
    import datetime
    print("clock %s" % datetime.datetime.fromtimestamp(seconds.value, datetime.timezone.utc).strftime("%Y-%m-%d %H:%M:%S"))

    values = (Value * 8)()
    count = ctypes.c_uint16()
    total = ctypes.c_uint8(0)
    check(lib, "reading the energy",
          lib.ZephranReadEnergy(0, 0, 0, 0, ctypes.byref(total), values, 8, ctypes.byref(count)))
    for v in values[:count.value]:
        print("type %u: %.0f" % (v.ValueType, v.Value))
    lib.CloseSerialChannelContext(0)


if __name__ == "__main__":
    main()
