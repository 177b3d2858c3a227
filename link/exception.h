// SPDX-License-Identifier: Apache-2.0
// Errors are exceptions carrying the text the user is shown. The class names are
// the ones the window's error display and the tests rely on.
#pragma once

#include <exception>
#include <string>

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const std::string& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// TCP link errors.
class EIdException : public Exception {
public:
    using Exception::Exception;
};

class EIdSocketError : public EIdException {
public:
    EIdSocketError(int lastError, std::string message, int systemError = 0)
        : EIdException(std::move(message)), lastError_(lastError), systemError_(systemError) {}
    // The Windows Sockets number the message shows.
    int LastError() const noexcept { return lastError_; }
    // The operating system's errno it was mapped from, for support: 0 when the
    // number did not come from an errno (a resolver code, a check of our own).
    int SystemError() const noexcept { return systemError_; }

private:
    int lastError_;
    int systemError_;
};

class EIdConnClosedGracefully : public EIdException {
public:
    EIdConnClosedGracefully() : EIdException("Connection Closed Gracefully.") {}
};

class EIdAlreadyConnected : public EIdException {
public:
    EIdAlreadyConnected() : EIdException("Already connected.") {}
};

// The server kept the connection open without sending within the wait bound.
class EIdReadTimeout : public EIdException {
public:
    EIdReadTimeout() : EIdException("Read timed out.") {}
};

// The exchange was ended by its TCancelSignal; the user asked for it, so the
// window shows nothing for it.
class EIdCancelled : public EIdException {
public:
    EIdCancelled() : EIdException("The exchange was cancelled.") {}
};

// The server sent more than the line bound without a line feed.
class EIdLineTooLong : public EIdException {
public:
    using EIdException::EIdException;
};

// XML document errors.
class EDOMParseError : public Exception {
public:
    using Exception::Exception;
};

class EXMLDocError : public Exception {
public:
    using Exception::Exception;
};

class EVariantTypeCastError : public Exception {
public:
    using Exception::Exception;
};

// An allocation failed: "Out of memory." and a line saying what was being done.
class EOutOfMemory : public Exception {
public:
    using Exception::Exception;
};

// Text that cannot be written in the encoding it is to be written in.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// File errors of the address history.
class EFOpenError : public Exception {
public:
    using Exception::Exception;
};

class EFCreateError : public Exception {
public:
    using Exception::Exception;
};

class EWriteError : public Exception {
public:
    using Exception::Exception;
};

// Another program kept the address history locked for longer than the wait bound.
class EFLockError : public Exception {
public:
    using Exception::Exception;
};
