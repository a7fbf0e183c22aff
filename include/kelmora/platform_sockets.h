/*
 * TCP and UDP sockets over IPv4 and IPv6 (their byte channels are declared in kelmora/channels.h).
 *
 * All sockets are non-blocking; every wait is bounded by the caller's time-out (a TCP write waits at most
 * 180 s for room per step). A client's host is a host name, a dotted IPv4 address or an IPv6 address
 * (brackets allowed: "[2001:db8::1]"), at most 49 characters; names are resolved with getaddrinfo, which
 * may block for as long as the system's resolver takes. Listening servers are IPv4. Socket objects are
 * records allocated by the caller; a channel keeps a pointer to its socket object, which must outlive it.
 *
 * Result codes: null pointers, zero lengths or ports, empty, over-long or blank-containing host texts give
 * KEL_E_INVALID_ARG; socket failures, and host names that do not resolve, KEL_E_CONNECTION, with the
 * system's reason (errno, or the resolver's code and text) recorded for Kel_P_System_GetLastError
 * (kelmora/foundation.h); an operation on a closed TCP socket KEL_E_NOT_READY, on a closed UDP socket
 * KEL_E_CONNECTION. Read time-outs are successes with 0 bytes.
 */
#ifndef KELMORA_PLATFORM_SOCKETS_H
#define KELMORA_PLATFORM_SOCKETS_H

#include "kelmora/result.h"

KEL_BEGIN_DECLS

/* Size of the host and connection texts: at most 49 characters and a terminator. */
#define KEL_P_SOCKET_TEXT_SIZE 50

/* UDP socket kinds: 0 and 1 own an operating-system socket; 2 and above only hold texts and ports. */
#define KEL_P_UDP_KIND_SOCKET 0u
#define KEL_P_UDP_KIND_NO_SOCKET 2u

/* TCP socket: a client connection, a listening server or a connection accepted by a server. */
typedef struct Kel_P_Tcp {
  int32_t Descriptor;                         /* -1 while closed */
  char Host[KEL_P_SOCKET_TEXT_SIZE];          /* address given to Kel_P_Tcp_Client_Create */
  uint16_t Port;                              /* port given at creation */
  char Connection[KEL_P_SOCKET_TEXT_SIZE];    /* "host:port", "0.0.0.0:port" or "peer:port->localport" */
  uint32_t TimeoutMs;                         /* connect time-out of a client */
} Kel_P_Tcp;

/* UDP socket. The first four fields match Kel_P_Tcp. */
typedef struct Kel_P_Udp {
  int32_t Descriptor;                         /* -1 while closed */
  char Host[KEL_P_SOCKET_TEXT_SIZE];
  uint16_t Port;
  char Connection[KEL_P_SOCKET_TEXT_SIZE];    /* "0.0.0.0:localport" */
  char PeerHost[KEL_P_SOCKET_TEXT_SIZE];      /* destination of Kel_P_Udp_Write and of the UDP channel */
  uint16_t PeerPort;
  uint32_t Kind;                              /* KEL_P_UDP_KIND_* */
} Kel_P_Udp;

/* Clears sock and marks it closed. */
KEL_API uint32_t Kel_P_Tcp_Create_Context(Kel_P_Tcp* sock);
/* Clears sock, stores host, port, time-out and the connection text "host:port" (an IPv6 address in
 * brackets; it must fit 49 characters, else KEL_E_INVALID_ARG), resolves host and connects to its
 * addresses in the resolver's order, waiting up to timeoutMs for each. Unresolvable, refused,
 * unreachable or timed out: KEL_E_CONNECTION with the socket closed (Descriptor -1) but the texts kept,
 * so that Kel_P_Tcp_Client_ReOpen can try again (it resolves the name again). */
KEL_API uint32_t Kel_P_Tcp_Client_Create(Kel_P_Tcp* sock, const char* host, uint16_t port, uint32_t timeoutMs);
/* Closes and connects again to the stored host and port, sleeping delayMs / 2 before and after the connect.
 * A socket without a host text (server, accepted connection) is left alone: KEL_OK. */
KEL_API uint32_t Kel_P_Tcp_Client_ReOpen(Kel_P_Tcp* sock, uint32_t delayMs);
/* Clears sock and listens on all interfaces at port (backlog 32, address reuse allowed). */
KEL_API uint32_t Kel_P_Tcp_Server_Create(uint16_t port, Kel_P_Tcp* sock);
/* Waits up to timeoutMs for a connection on server and accepts it into connection (cleared first; its
 * connection text is "peer:peerport->localport"). Nothing pending or accept failed: KEL_E_TIMEOUT. */
KEL_API uint32_t Kel_P_Tcp_Server_Accept(Kel_P_Tcp* server, uint32_t timeoutMs, Kel_P_Tcp* connection);
/* Sends all length bytes of data (caller's buffer). Blocks while the peer takes no data. */
KEL_API uint32_t Kel_P_Tcp_Write(Kel_P_Tcp* sock, const uint8_t* data, uint32_t length);
/* Waits up to timeoutMs and receives at most capacity bytes into buffer (caller's); *received is 0 when
 * nothing arrived. A peer that closed the connection gives KEL_E_CONNECTION. */
KEL_API uint32_t Kel_P_Tcp_Read(Kel_P_Tcp* sock, uint32_t timeoutMs, uint8_t* buffer, uint32_t capacity,
                                uint32_t* received);
/* *connected = 1 while the socket is open and usable for waiting, 0 when closed. Does not block. */
KEL_API uint32_t Kel_P_Tcp_IsConnected(Kel_P_Tcp* sock, uint32_t* connected);
/* Closes the socket (Descriptor -1 first); a closed socket succeeds at once. */
KEL_API uint32_t Kel_P_Tcp_Close(Kel_P_Tcp* sock);

/* Clears sock, marks it closed, kind 0. */
KEL_API uint32_t Kel_P_Udp_Create_Context(Kel_P_Udp* sock);
/* As Kel_P_Udp_Create_Context with kind 0 or 1; other kinds: KEL_E_INVALID_ARG. */
KEL_API uint32_t Kel_P_Udp_Create_ContextEx(Kel_P_Udp* sock, uint32_t kind);
/* Stores the port and, for kinds 0 and 1, binds a socket to all interfaces at port (connection text
 * "0.0.0.0:port"). The other fields stay as they are. */
KEL_API uint32_t Kel_P_Udp_Server_Create(uint16_t port, Kel_P_Udp* sock);
/* Makes sock a client of host:port: for kinds 0 and 1 resolves host once (a name that does not resolve:
 * KEL_E_CONNECTION), keeps it in Host, stores the resolved address in numeric form as PeerHost and binds
 * a socket of its family to an ephemeral local port (connection text "0.0.0.0:localport", or
 * "[::]:localport" for IPv6); for kinds 2 and above only stores the texts and ports. The kind stays. */
KEL_API uint32_t Kel_P_Udp_Client_Create(Kel_P_Udp* sock, const char* host, uint16_t port);
/* For objects of kind 2 and above only (else KEL_E_NOT_IMPLEMENTED): stores localPort as the port and
 * host:port as the peer. */
KEL_API uint32_t Kel_P_Udp_Client_CreateEx(Kel_P_Udp* sock, uint16_t localPort, const char* host, uint16_t port);
/* Sends data (length bytes, caller's buffer) as a datagram to host:port (a numeric host is used as it is,
 * a name is resolved for this datagram). */
KEL_API uint32_t Kel_P_Udp_WriteTo(Kel_P_Udp* sock, const char* host, uint16_t port, const uint8_t* data,
                                   uint32_t length);
/* Sends data as a datagram to the stored peer. */
KEL_API uint32_t Kel_P_Udp_Write(Kel_P_Udp* sock, const uint8_t* data, uint32_t length);
/* Waits up to timeoutMs; *ready = 1 when a datagram is waiting. */
KEL_API uint32_t Kel_P_Udp_Select(Kel_P_Udp* sock, uint32_t timeoutMs, uint32_t* ready);
/* Waits up to timeoutMs and receives one datagram of at most capacity bytes into buffer (the rest of a
 * longer datagram is lost); the sender's numeric address goes into fromHost (at most fromHostCapacity bytes
 * with the terminator) and its port into *fromPort. All outputs are cleared first; nothing within the
 * time-out: KEL_OK with *received = 0. */
KEL_API uint32_t Kel_P_Udp_Read(Kel_P_Udp* sock, uint32_t timeoutMs, char* fromHost, uint32_t fromHostCapacity,
                                uint16_t* fromPort, uint8_t* buffer, uint32_t capacity, uint32_t* received);
/* Closes the socket (Descriptor -1 first); a closed socket succeeds at once. */
KEL_API uint32_t Kel_P_Udp_Close(Kel_P_Udp* sock);

KEL_END_DECLS

#endif
