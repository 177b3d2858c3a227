// SPDX-License-Identifier: Apache-2.0
// A cell's text that can outlive the document it came from.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

// Either its own copy of the text, or a share of a buffer that holds nothing but
// this text (a document keeps a long value in a buffer of its own). A shared
// value never keeps anything else alive: holding it costs what a copy would,
// without the copy.
class TextValue {
public:
    TextValue() = default;
    explicit TextValue(std::string&& text) noexcept : own_(std::move(text)) {}
    // A copy of the bytes.
    explicit TextValue(std::string_view text) : own_(text) {}
    explicit TextValue(const char* text) : own_(text) {}
    // `keeper` keeps the bytes `text` points at alive and unchanged.
    TextValue(std::shared_ptr<const void> keeper, std::string_view text) noexcept
        : keeper_(std::move(keeper)), shared_(text) {}

    std::string_view View() const noexcept { return keeper_ ? shared_ : std::string_view(own_); }
    std::size_t size() const noexcept { return View().size(); }
    bool empty() const noexcept { return View().empty(); }
    // Whether the bytes are shared rather than copied.
    bool Shared() const noexcept { return bool(keeper_); }

private:
    std::string own_;
    std::shared_ptr<const void> keeper_;
    std::string_view shared_;
};
