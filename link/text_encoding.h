// SPDX-License-Identifier: Apache-2.0
// Bytes of a named character encoding read as UTF-8 text, through iconv.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

class TTextEncoding {
public:
    // Any name iconv knows ("ISO-8859-1", "windows-1252", ...). A name it does
    // not know makes an encoding that converts nothing.
    explicit TTextEncoding(std::string name);
    ~TTextEncoding();
    TTextEncoding(const TTextEncoding&) = delete;
    TTextEncoding& operator=(const TTextEncoding&) = delete;

    const std::string& Name() const noexcept { return name_; }
    // Whether the name is UTF-8's (case-insensitive).
    static bool IsUtf8Name(std::string_view name) noexcept;
    // The bytes as UTF-8 when all of them are whole characters of the encoding;
    // nothing for an invalid or incomplete sequence, or an unknown encoding.
    // UTF-8 bytes pass through when they are well-formed (no overlong forms,
    // surrogates or code points past U+10FFFF). Control characters are left
    // to the caller. Safe to call from several threads at once.
    std::optional<std::string> ToUtf8(std::string_view bytes) const;

private:
    std::string name_;
    bool utf8_ = false;
    void* cd_ = nullptr; // iconv_t, null when none could be opened
    mutable std::mutex mutex_;
};

// Whether the bytes are well-formed UTF-8.
bool IsWellFormedUtf8(std::string_view bytes) noexcept;
