/*
 * Platform layer over POSIX: serial ports (this header), threads and synchronisation
 * (platform_threads.h), TCP and UDP sockets (platform_sockets.h), the AT-command modem and NB-IoT
 * sockets over a byte channel (platform_modem.h).
 */
#ifndef KELMORA_PLATFORM_H
#define KELMORA_PLATFORM_H

#include "kelmora/result.h"

#include <termios.h>
#include <linux/serial.h>

KEL_BEGIN_DECLS

/* Modem-line codes of Kel_P_Serial_Get_Signals and Kel_P_Serial_Set_Signal. */
#define KEL_SERIAL_LINE_CD 1u   /* carrier detect */
#define KEL_SERIAL_LINE_CTS 2u  /* clear to send */
#define KEL_SERIAL_LINE_DSR 4u  /* data set ready */
#define KEL_SERIAL_LINE_DTR 8u  /* data terminal ready */
#define KEL_SERIAL_LINE_RTS 16u /* request to send */

/* Serial port object: an open tty device in raw mode. Owned by the caller (in the flat interface by
 * the context slot); create it with Kel_P_Serial_CreateContext. */
typedef struct Kel_P_Serial {
  int32_t Descriptor;                        /* -1 while closed */
  char Path[256];                            /* device path that was opened, kept for ReOpen */
  struct termios SavedAttributes;            /* filled by Kel_P_Serial_Get_State */
  struct serial_struct SavedDriverSettings;  /* filled by Kel_P_Serial_Get_State (TIOCGSERIAL) */
  uint32_t SavedModemLines;                  /* TIOCM_* mask, filled by Kel_P_Serial_Get_State */
  uint32_t BaudRate;                         /* last values given to Kel_P_Serial_Set_Params */
  uint32_t Parity;                           /* 0 none, 1 odd, 2 even */
  uint8_t DataBits;                          /* 5, 6, 7 or 8 */
  uint32_t StopBits;                         /* 1 or 2 */
  uint32_t FlowControl;                      /* 0 none, 1 software, 2 hardware, 3 both */
  uint32_t FlushEnabled;                     /* 1: Kel_P_Serial_Clear_Buffer flushes */
} Kel_P_Serial;

/* Serial devices found by Kel_P_Serial_GetPortNameList: entries 0-9 hold ports of drivers other than
 * serial8250, entries 10-19 ports of serial8250. */
typedef struct Kel_P_Serial_PortNameList {
  char Names[20][256];
  int16_t OtherCount;       /* at most 10 */
  int16_t Serial8250Count;  /* at most 10 */
} Kel_P_Serial_PortNameList;

/* Clears the object and marks it closed (descriptor -1). Result: 0; KEL_E_INVALID_ARG. */
KEL_API uint32_t Kel_P_Serial_CreateContext(Kel_P_Serial* port);

/* Does nothing; returns 0. */
KEL_API uint32_t Kel_P_Serial_Initialize(void);

/* Opens the device at path (at most 255 characters, copied into the object) for exclusive,
 * non-blocking use. flushEnabled = 1 lets Kel_P_Serial_Clear_Buffer flush. Result: 0;
 * KEL_E_INVALID_ARG (null, empty or too long path); KEL_E_SYSTEM (descriptor stays -1). */
KEL_API uint32_t Kel_P_Serial_Open(const char* path, uint32_t flushEnabled, Kel_P_Serial* port);

/* Closes the device and sets the descriptor to -1. Result: 0; KEL_E_SYSTEM. */
KEL_API uint32_t Kel_P_Serial_Close(Kel_P_Serial* port);

/* *connected = 1 while the device is open, else 0. Result: 0; KEL_E_INVALID_ARG. */
KEL_API uint32_t Kel_P_Serial_IsConnected(Kel_P_Serial* port, uint32_t* connected);

/* Programs raw mode with the given line parameters, discarding other terminal settings. Accepted
 * baud rates: 110 to 4000000 from the standard table (not 150, 200, 1800, 2000000). Data bits 5, 6, 7,
 * anything else means 8; parity 0 none, 2 even, other odd; stop bits 2 or else 1; flow control 0 none,
 * 1 software, 2 hardware, 3 both. Result: 0; KEL_E_INVALID_ARG (port unchanged); KEL_E_SYSTEM. */
KEL_API uint32_t Kel_P_Serial_Set_Params(Kel_P_Serial* port, uint32_t baudRate, uint32_t parity, uint8_t dataBits,
                                         uint32_t stopBits, uint32_t flowControl);

/* Waits up to timeoutMs for input, then reads once up to capacity bytes into the caller's buffer.
 * Silence is success with *received = 0. Blocks up to timeoutMs. Result: 0; KEL_E_INVALID_ARG;
 * KEL_E_SYSTEM. */
KEL_API uint32_t Kel_P_Serial_Read(Kel_P_Serial* port, uint8_t* buffer, uint32_t capacity, uint32_t timeoutMs,
                                   uint32_t* received);

/* Writes all length bytes; before each write waits up to timeoutMs (when not 0) for room. *written
 * counts the bytes taken by the device. Result: 0; KEL_E_INVALID_ARG; KEL_E_TIMEOUT when the device
 * still takes no byte after the wait (its output is full); KEL_E_SYSTEM. */
KEL_API uint32_t Kel_P_Serial_Write(Kel_P_Serial* port, const uint8_t* data, uint32_t length, uint32_t timeoutMs,
                                    uint32_t* written);

/* When flushing is enabled: pauses 5 ms, then discards both directions (direction 1) or the
 * transmit side (other values). Otherwise returns 0 at once. Result: 0; KEL_E_SYSTEM. */
KEL_API uint32_t Kel_P_Serial_Clear_Buffer(Kel_P_Serial* port, uint32_t direction);

/* *count = bytes waiting to be read (direction 1) or to be sent (other values). */
KEL_API uint32_t Kel_P_Serial_Get_Bytes_In_Buffer(Kel_P_Serial* port, uint32_t direction, int32_t* count);

/* *signals = OR of the KEL_SERIAL_LINE_* codes of the modem lines that are set. Result: 0;
 * KEL_E_INVALID_ARG; KEL_E_SYSTEM (also when the device has no modem lines). */
KEL_API uint32_t Kel_P_Serial_Get_Signals(Kel_P_Serial* port, uint32_t* signals);

/* Raises one line (on = 1) or lowers it (other values); writes the lines only when the state
 * differs. signal is one KEL_SERIAL_LINE_* code. Result: 0; KEL_E_INVALID_ARG; KEL_E_SYSTEM. */
KEL_API uint32_t Kel_P_Serial_Set_Signal(Kel_P_Serial* port, uint32_t signal, uint32_t on);

/* Sends a break. Result: 0; KEL_E_SYSTEM. */
KEL_API uint32_t Kel_P_Serial_Send_Break(Kel_P_Serial* port);

/* Captures terminal attributes, driver settings and modem lines into the object. Result: 0;
 * KEL_E_SYSTEM when one of them cannot be read (for example a pseudo-terminal has no driver
 * settings). */
KEL_API uint32_t Kel_P_Serial_Get_State(Kel_P_Serial* port);

/* Writes the captured terminal attributes and modem lines back. Result: 0; KEL_E_SYSTEM. */
KEL_API uint32_t Kel_P_Serial_Set_State(Kel_P_Serial* port);

/* Closes, pauses delayMs / 2, opens the stored path again, applies the stored line parameters and
 * pauses delayMs / 2 again. Result: 0; KEL_E_SYSTEM when reopening fails. */
KEL_API uint32_t Kel_P_Serial_ReOpen(Kel_P_Serial* port, uint32_t delayMs);

/* Fills the caller's list with the serial devices of the system ("/dev/<name>"). Result: 0;
 * KEL_E_INVALID_ARG; KEL_E_SYSTEM when the device directory cannot be listed. */
KEL_API uint32_t Kel_P_Serial_GetPortNameList(Kel_P_Serial_PortNameList* list);

/* Opens a serial port by device path (at most 255 characters) or by a 1-based number that selects
 * the N-th listed port of drivers other than serial8250; a number without such a port is taken as a
 * path. Flushing is enabled. Result: 0; KEL_E_INVALID_ARG; KEL_E_SYSTEM. */
KEL_API uint32_t Kel_P_Serial_Factory_Open(const char* name, Kel_P_Serial* port);

KEL_END_DECLS

#include "kelmora/platform_threads.h"
#include "kelmora/platform_sockets.h"
#include "kelmora/platform_modem.h"

#endif
