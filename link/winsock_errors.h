// SPDX-License-Identifier: Apache-2.0
// Windows Sockets error numbers and their standard texts, and the mapping of
// Linux's errno and getaddrinfo() codes onto them, so that users see the same
// messages whatever platform the client runs on.
#pragma once

#include <string>

// The numbers the client raises itself, not only by mapping an errno.
inline constexpr int WSAEINVAL = 10022;        // a port outside 0..65535
inline constexpr int WSAEADDRNOTAVAIL = 10049; // the unspecified address 0.0.0.0
inline constexpr int WSAENOTCONN = 10057;      // reading with no connection
inline constexpr int WSAETIMEDOUT = 10060;     // the connect bound passed

// "Socket Error # %d\r\n%s" with the standard text for the number (empty if none).
std::string SocketErrorMessage(int winsockError);
// Text of a Windows Sockets number, empty for a number without a row.
const char* WinsockErrorText(int winsockError);
// Linux errno to the Windows Sockets number that means the same; an errno
// without a counterpart is returned unchanged.
int WinsockErrorFromErrno(int err);
// getaddrinfo() result code to a resolver number (11001..11004).
int WinsockErrorFromGai(int gaiError);
