// SPDX-License-Identifier: Apache-2.0
#include "link/winsock_errors.h"

#include <cerrno>
#include <iterator>
#include <netdb.h>
#include <string>

namespace {

// Turns Linux error codes into Windows Sockets numbers, and those numbers into messages. An errno
// or a getaddrinfo() code goes through its own switch, and the number it yields can be given to
// SocketErrorMessage, which finds the text by scanning the table. Every number the errno switch
// assigns has a row there, whereas the resolver numbers 11001 to 11004 have none. The functions
// share only constant data, so they need no locking and no order of calls.
struct Row {
    int number;
    const char* text;
};

// The 38 numbers of the standard table; every other number has no text.
constexpr Row kTexts[] = {
    {10004, "Interrupted system call."},
    {10009, "Bad file number."},
    {10013, "Access denied."},
    {10014, "Bad address."},
    {10022, "Invalid argument."},
    {10024, "Too many open files."},
    {10035, "Operation would block."},
    {10036, "Operation now in progress."},
    {10037, "Operation already in progress."},
    {10038, "Socket operation on non-socket."},
    {10039, "Destination address required."},
    {10040, "Message too long."},
    {10041, "Protocol wrong type for socket."},
    {10042, "Bad protocol option."},
    {10043, "Protocol not supported."},
    {10044, "Socket type not supported."},
    {10045, "Operation not supported on socket."},
    {10046, "Protocol family not supported."},
    {10047, "Address family not supported by protocol family."},
    {10048, "Address already in use."},
    {10049, "Cannot assign requested address."},
    {10050, "Network is down."},
    {10051, "Network is unreachable."},
    {10052, "Net dropped connection or reset."},
    {10053, "Software caused connection abort."},
    {10054, "Connection reset by peer."},
    {10055, "No buffer space available."},
    {10056, "Socket is already connected."},
    {10057, "Socket is not connected."},
    {10058, "Cannot send or receive after socket is closed."},
    {10059, "Too many references, cannot splice."},
    {10060, "Connection timed out."},
    {10061, "Connection refused."},
    {10062, "Too many levels of symbolic links."},
    {10063, "File name too long."},
    {10064, "Host is down."},
    {10065, "No route to host."},
    {10066, "Directory not empty."},
};
// Adding or dropping a row stops the build until this count is changed as well.
static_assert(std::size(kTexts) == 38);

} // namespace

const char* WinsockErrorText(int winsockError) {
    for (const Row& row : kTexts)
        if (row.number == winsockError)
            return row.text;
    // Empty rather than null, because SocketErrorMessage appends the result to a std::string,
    // which cannot take a null pointer.
    return "";
}

std::string SocketErrorMessage(int winsockError) {
    // 10061 gives "Socket Error # 10061", CR LF and "Connection refused."; 11001 has no row, so
    // its message ends after the CR LF.
    return "Socket Error # " + std::to_string(winsockError) + "\r\n" +
           WinsockErrorText(winsockError);
}

int WinsockErrorFromErrno(int err) {
    switch (err) {
    case EINTR:
        return 10004;
    case EBADF:
        return 10009;
    // Two errno values share one number here, as in a few cases below, so the mapping cannot be
    // reversed.
    case EACCES:
    case EPERM:
        return 10013;
    case EFAULT:
        return 10014;
    case EINVAL:
        return 10022;
    case EMFILE:
    case ENFILE:
        return 10024;
    // EWOULDBLOCK has the same value on Linux, and a second label for it would be a duplicate case
    // that does not compile.
    case EAGAIN: // EWOULDBLOCK on Linux
        return 10035;
    case EINPROGRESS:
        return 10036;
    case EALREADY:
        return 10037;
    case ENOTSOCK:
        return 10038;
    case EDESTADDRREQ:
        return 10039;
    case EMSGSIZE:
        return 10040;
    case EPROTOTYPE:
        return 10041;
    case ENOPROTOOPT:
        return 10042;
    case EPROTONOSUPPORT:
        return 10043;
    case ESOCKTNOSUPPORT:
        return 10044;
    case EOPNOTSUPP: // ENOTSUP on Linux
        return 10045;
    case EPFNOSUPPORT:
        return 10046;
    case EAFNOSUPPORT:
        return 10047;
    case EADDRINUSE:
        return 10048;
    case EADDRNOTAVAIL:
        return 10049;
    case ENETDOWN:
        return 10050;
    case ENETUNREACH:
        return 10051;
    case ENETRESET:
        return 10052;
    case ECONNABORTED:
        return 10053;
    case ECONNRESET:
        return 10054;
    case ENOBUFS:
    case ENOMEM:
        return 10055;
    case EISCONN:
        return 10056;
    case ENOTCONN:
        return 10057;
    case ESHUTDOWN:
    case EPIPE:
        return 10058;
    case ETOOMANYREFS:
        return 10059;
    case ETIMEDOUT:
        return 10060;
    case ECONNREFUSED:
        return 10061;
    case ELOOP:
        return 10062;
    case ENAMETOOLONG:
        return 10063;
    case EHOSTDOWN:
        return 10064;
    case EHOSTUNREACH:
        return 10065;
    case ENOTEMPTY:
        return 10066;
    default:
        // EIO, for example, comes back as 5; Linux's own numbers lie far below 10004, so none of
        // them can hit a row of the table by accident.
        return err; // no counterpart: keep the system's own number
    }
}

// Meant for failed lookups only: 0, the success code of getaddrinfo(), would reach the default and
// come back as 11003.
int WinsockErrorFromGai(int gaiError) {
    switch (gaiError) {
    case EAI_NONAME:
        return 11001; // host not found
    case EAI_AGAIN:
        return 11002; // try again
#ifdef EAI_NODATA
    // The C library's headers may leave this macro and the next undefined, which is why both
    // labels are guarded.
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
        return 11004; // the name exists, without an IPv4 address
    default:
        return 11003; // any other failure of the resolver is not recoverable
    }
}
