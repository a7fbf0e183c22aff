/*
 * AT-command modem and NB-IoT UDP sockets over a byte channel (kelmora/channels.h).
 *
 * Kel_P_ATModem_SendATCmd sends one command text and collects the modem's answer until it holds the
 * success text ("\r\nOK") or the error text ("ERROR"), or the time-out passes. The Kel_P_NBIotUdp_BC66_
 * functions build the socket commands of an NB-IoT module on it (network registration, AT+NSOCR,
 * AT+NSOST, AT+NSORF, AT+NSOCL) and parse its answers. The modem must echo commands (the power-on
 * default): the answers are found after the echo.
 *
 * Buffers: every record is the caller's. The command and answer fields are sized for the largest
 * datagram (1024 bytes, 2048 hexadecimal characters in a command or an answer), so no accepted datagram
 * is ever cut. Nothing is allocated.
 *
 * Blocking: every exchange waits for the modem up to its time-out (Kel_P_NBIotUdp_BC66_ functions: the
 * fixed time-outs given below). Nothing here takes the channel's lock: a caller that shares the modem
 * between threads holds Kel_SerialChannel_ThreadLock around each call.
 *
 * Texts from the caller that go into a command are checked before anything is written: the host must be
 * a numeric IPv4 or IPv6 address and the APN may hold only letters, digits, '.', '-' and '_'. Anything
 * else (a quote, a comma, CR or LF would start a second command) gives KEL_E_INVALID_ARG.
 */
#ifndef KELMORA_PLATFORM_MODEM_H
#define KELMORA_PLATFORM_MODEM_H

#include "kelmora/result.h"

KEL_BEGIN_DECLS

struct Kel_SerialChannel; /* byte channel, kelmora/channels.h */

/* Field sizes (terminator included). A command of AT+NSOST with 1024 bytes of data to an IPv6 host is
 * about 2,130 characters; its echo and answer, or an AT+NSORF answer with 1024 bytes, about 2,200. */
#define KEL_P_ATMODEM_COMMAND_SIZE 2304u
#define KEL_P_ATMODEM_TEXT_SIZE 50u
#define KEL_P_ATMODEM_ANSWER_SIZE 4096u
/* Largest read of one step of the exchange. */
#define KEL_P_ATMODEM_READ_SIZE 2000u
/* Largest datagram carried by the socket commands. */
#define KEL_P_NBIOT_MAX_DATAGRAM 1024u
/* APN: at most 100 characters. */
#define KEL_P_NBIOT_APN_SIZE 101u
/* Socket numbers the module hands out: 0 to 6. */
#define KEL_P_NBIOT_SOCKET_LIMIT 7

/* One AT exchange: the command as sent (its echo is looked for in the answer), the texts that end
 * it, and everything received for it. Kel_P_ATModem_CreateContext sets the usual texts. */
typedef struct Kel_P_ATModem {
  char Command[KEL_P_ATMODEM_COMMAND_SIZE];
  char SuccessText[KEL_P_ATMODEM_TEXT_SIZE];   /* normally "\r\nOK"; empty: "\r\nOK" */
  char ErrorText[KEL_P_ATMODEM_TEXT_SIZE];     /* normally "ERROR"; empty: "ERROR" */
  char Answer[KEL_P_ATMODEM_ANSWER_SIZE];      /* received text, always terminated */
  uint32_t AnswerLength;                       /* bytes received for this command */
} Kel_P_ATModem;

/* Answer handler: takes the bytes of one read (terminated, length without the terminator) and returns
 * KEL_E_MODEM_INCOMPLETE while no verdict is reached; any other result ends the exchange. */
typedef uint32_t (*Kel_P_ATModem_AnswerFn)(const char* bytes, uint32_t length, Kel_P_ATModem* record);

/* NB-IoT module on a byte channel. */
typedef struct Kel_P_NBIotUdp {
  struct Kel_SerialChannel* Channel;   /* the module's channel; the caller keeps it alive */
  uint16_t Setting;                    /* stored at creation, not used by the operations */
  char Apn[KEL_P_NBIOT_APN_SIZE];      /* empty: no PDP context is defined at registration */
  Kel_P_ATModem Exchange;              /* the last exchange (ATI's answer stays here) */
} Kel_P_NBIotUdp;

/* Socket of the module: its number, -1 while none is open. */
typedef struct Kel_P_NBIotUdp_Socket {
  int32_t Number;
} Kel_P_NBIotUdp_Socket;

/* Clears the record and sets the success text "\r\nOK" and the error text "ERROR". Result: 0;
 * KEL_E_INVALID_ARG. */
KEL_API uint32_t Kel_P_ATModem_CreateContext(Kel_P_ATModem* record);

/* One exchange: clears the channel's receive side, keeps the command in the record (clearing its
 * answer), writes the command (length bytes of the caller's text; the write's own result is not
 * looked at: a modem that heard nothing times out), pauses 100 ms, then reads up to 2000 bytes at a
 * time, each read waiting up to timeoutMs, and hands every piece to answerHandler (null:
 * Kel_P_ATModem_DefaultATCmdCallback) until it gives a verdict or timeoutMs has passed since the
 * start. Blocks up to about twice timeoutMs. Result: the handler's verdict (success with the low 16
 * bits cleared, failures whole); KEL_E_MODEM_NO_VERDICT; a read failure; KEL_STOP_REQUESTED from a
 * host read callback, at once; KEL_E_INVALID_ARG (null pointer, zero length; nothing written);
 * KEL_E_TOO_BIG for a command longer than the record holds (nothing written). */
KEL_API uint32_t Kel_P_ATModem_SendATCmd(struct Kel_SerialChannel* channel, const char* command, uint32_t length,
                                         Kel_P_ATModem_AnswerFn answerHandler, Kel_P_ATModem* record,
                                         uint32_t timeoutMs);

/* Appends the bytes to the record's answer and adds length to the answer length. Result: 0 when the
 * answer holds the success text, KEL_E_MODEM_ERROR when it holds the error text,
 * KEL_E_MODEM_INCOMPLETE otherwise; KEL_E_NO_MEMORY when the answer would pass 4095 characters
 * (nothing appended); KEL_E_INVALID_ARG. Does not block. */
KEL_API uint32_t Kel_P_ATModem_DefaultATCmdCallback(const char* bytes, uint32_t length, Kel_P_ATModem* record);

/* Clears the modem record and stores the channel (*channelHolder), the setting and the APN (null or
 * empty: none). Result: 0; KEL_E_INVALID_ARG for a null holder, channel or record, or an APN over 100
 * characters or with a character other than letters, digits, '.', '-' and '_' (the record is then left
 * untouched). */
KEL_API uint32_t Kel_P_NBIotUdp_BC66_CreateContext(struct Kel_SerialChannel* const* channelHolder, uint16_t setting,
                                                   const char* apn, Kel_P_NBIotUdp* modem);

/* Clears the socket record: number -1. Result: 0; KEL_E_INVALID_ARG. */
KEL_API uint32_t Kel_P_NBIotUdp_BC66_CreateSocketContext(Kel_P_NBIotUdp_Socket* socket);

/* "AT" (600 ms). Result: as Kel_P_ATModem_SendATCmd. */
KEL_API uint32_t Kel_P_NBIotUdp_BC66_CheckModemAlive(Kel_P_NBIotUdp* modem);

/* "ATI" (600 ms); the answer stays in modem->Exchange.Answer. */
KEL_API uint32_t Kel_P_NBIotUdp_BC66_GetInformation(Kel_P_NBIotUdp* modem);

/* "AT+NRB" with the success text "\r\nREBOOTING" (600 ms); after success pauses 300 ms. */
KEL_API uint32_t Kel_P_NBIotUdp_BC66_Reset(Kel_P_NBIotUdp* modem);

/* "AT+CFUN=1" (6000 ms); with an APN "AT+CGDCONT=0,\"IP\",\"apn\"" (900 ms); "AT+CGATT=1" (2000 ms).
 * Result: the first failure; KEL_E_INVALID_ARG before anything is written when the record's APN is not
 * a valid APN. */
KEL_API uint32_t Kel_P_NBIotUdp_BC66_RegisterAtNetwork(Kel_P_NBIotUdp* modem);

/* "AT+CEREG?" (600 ms): *registered = 1 when the +CEREG: answer after the echo reports registered on
 * the home network (1) or roaming (5), else 0. When address is given (null: not wanted), then
 * "AT+CGPADDR=0" (600 ms) and the module's address (the text after the comma, up to the line's end) is
 * copied there, terminated, at most capacity bytes with the terminator; no address in the answer
 * leaves it empty. Result: 0; the exchange's failure; KEL_E_MODEM_ERROR without the echo;
 * KEL_E_TOO_BIG when the address does not fit (address left empty); KEL_E_INVALID_ARG for a null
 * modem or registered, or an address with capacity 0. */
KEL_API uint32_t Kel_P_NBIotUdp_BC66_GetIsRegisteredAtNetwork(Kel_P_NBIotUdp* modem, uint32_t* registered,
                                                              char* address, uint32_t capacity);

/* "AT+NSOCR=DGRAM,17,0,1,AF_INET" (600 ms): socket->Number = the number the module reports. Result: 0;
 * the exchange's failure; KEL_E_MODEM_ERROR without the echo or the number; KEL_E_CONNECTION for a
 * number of 7 or more (the socket record stays -1). */
KEL_API uint32_t Kel_P_NBIotUdp_BC66_CreateSocket(Kel_P_NBIotUdp* modem, Kel_P_NBIotUdp_Socket* socket);

/* "AT+NSOCL=n" (600 ms); the socket record becomes -1 whatever the answer. Result: the exchange's;
 * KEL_E_NOT_READY for a socket below 0 (nothing written). */
KEL_API uint32_t Kel_P_NBIotUdp_BC66_CloseSocket(Kel_P_NBIotUdp* modem, Kel_P_NBIotUdp_Socket* socket);

/* Sends one datagram: "AT+NSOST=socket,host,port,length,HEX,1" with the data as upper-case
 * hexadecimal (3000 ms). Checked before anything is written: KEL_E_NOT_READY for a socket below 0;
 * KEL_E_TOO_BIG for more than 1024 bytes; KEL_E_INVALID_ARG for null pointers, no data, port 0 or a
 * host that is not a numeric IPv4 or IPv6 address. Otherwise the exchange's result. */
KEL_API uint32_t Kel_P_NBIotUdp_BC66_SendData(Kel_P_NBIotUdp* modem, const Kel_P_NBIotUdp_Socket* socket,
                                              const char* host, uint16_t port, const uint8_t* data, uint32_t length);

/* Reads one datagram (or its first capacity bytes): "AT+NSORF=socket,max" (600 ms) with max the smaller
 * of capacity and 1024, and parses the module's line "socket,address,port,length,HEX,remaining". The
 * outputs are cleared first; *length counts only the bytes written to data. A module with nothing
 * queued answers without that line: success with *length 0. The address text goes to host (terminated,
 * at most hostCapacity bytes with the terminator); *remaining is what the module still holds. A line
 * cut short after the address, or whose data is not 2 x length hexadecimal characters, ends the parse
 * with success and what was read so far (data converted up to the first pair that is not
 * hexadecimal). Result: 0; the exchange's failure; KEL_E_MODEM_ERROR without the echo, the socket
 * number or the comma after the address; KEL_E_TOO_BIG for an address longer than host holds or a
 * reported length above capacity (nothing copied); KEL_E_NOT_READY for a socket below 0 and
 * KEL_E_INVALID_ARG for null pointers or zero capacities (nothing written). */
KEL_API uint32_t Kel_P_NBIotUdp_BC66_ReceiveData(Kel_P_NBIotUdp* modem, const Kel_P_NBIotUdp_Socket* socket,
                                                 int32_t* socketOut, char* host, uint32_t hostCapacity,
                                                 uint16_t* port, uint8_t* data, uint32_t capacity, uint32_t* length,
                                                 uint32_t* remaining);

KEL_END_DECLS

#endif
