// Blocking TCP client that connects, reads one line and disconnects.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

class TIdTCPClient {
public:
    TIdTCPClient() = default;
    TIdTCPClient(const TIdTCPClient&) = delete;
    TIdTCPClient& operator=(const TIdTCPClient&) = delete;
    ~TIdTCPClient();

    std::string Host = "127.0.0.1";
    int Port = 21;
    std::size_t RecvBufferSize = 1024;
    // Longest silence while waiting for data before the read gives up.
    std::chrono::milliseconds ReadTimeout{30000};
    // Most bytes a line may hold before its line feed.
    std::size_t MaxLineLength = std::size_t{64} << 20;

    // Throws EIdAlreadyConnected, EIdSocketError, EIdException.
    void Connect();
    // The line without its LF and one CR before it. Throws EIdConnClosedGracefully,
    // EIdSocketError, EIdReadTimeout, EIdLineTooLong.
    std::string ReadLn();
    // Closes the socket if open; never throws.
    void Disconnect() noexcept;
    bool Connected() const noexcept { return fd_ >= 0; }

private:
    int fd_ = -1;
    std::string buffer_;
    std::size_t searched_ = 0; // bytes of buffer_ already known to hold no LF
    bool closedByServer_ = false;
};

// "Socket Error # %d\r\n%s" with the standard text for the number (empty if none).
std::string SocketErrorMessage(int winsockError);
// Text of a Windows Sockets number, empty for a number without a row.
const char* WinsockErrorText(int winsockError);
// Linux errno to the Windows Sockets number that means the same.
int WinsockErrorFromErrno(int err);
// getaddrinfo() result code to a resolver number (11001..11004).
int WinsockErrorFromGai(int gaiError);
