#!/usr/bin/env python3
"""A Python host loads the shared library with ctypes and calls the C interface."""
import ctypes
import sys

lib = ctypes.CDLL(sys.argv[1])
lib.Kel_Result_Name.restype = ctypes.c_char_p
lib.Kel_Result_Name.argtypes = [ctypes.c_uint32]
name = lib.Kel_Result_Name(0x8A020005)
if name != b"KEL_E_SILENCE":
    sys.exit("unexpected name %r" % name)

crc = ctypes.c_uint16(0)
rc = lib.Kel_Memory_CrcModbusCalc(b"123456789", 9, ctypes.byref(crc))
if rc != 0 or crc.value != 0x4B37:
    sys.exit("CRC through ctypes gave rc=%#x crc=%#x" % (rc, crc.value))
if lib.Init() != 0:
    sys.exit("Init failed")
print("ctypes host reached the library")
