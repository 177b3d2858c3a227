// SPDX-License-Identifier: Apache-2.0
#include "link/xml_tag_bound.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace xml_impl {

namespace {

bool Blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

void StartTagBound::Refuse(std::string reason) {
    reason_ = std::move(reason);
}

void StartTagBound::EndAttrName() {
    // "xmlns" itself or "xmlns:" and more; "xmlnsfoo" is an attribute.
    if (name_ == "xmlns" || name_ == "xmlns:")
        ++declared_;
    if (++items_ > kMaxPerElement)
        Refuse("Excessive attributes on one element: more than " +
               std::to_string(kMaxPerElement) + " attributes and namespace declarations");
    else if (inScope_ + declared_ > kMaxInScope)
        Refuse("Excessive namespace declarations in scope: more than " +
               std::to_string(kMaxInScope));
}

void StartTagBound::Pop() {
    if (open_.empty())
        return;
    inScope_ -= open_.back();
    open_.pop_back();
}

std::size_t StartTagBound::Scan(std::string_view piece) {
    if (Exceeded())
        return 0;
    const char* const begin = piece.data();
    const char* const end = begin + piece.size();
    const char* p = begin;
    // Lines are counted per stretch where the scan jumps, else per byte.
    auto jump = [&](const char* to) {
        line_ += int(std::count(p, to, '\n'));
        p = to;
    };
    while (p != end) {
        switch (state_) {
        case State::Text: {
            const void* lt = std::memchr(p, '<', std::size_t(end - p));
            if (!lt) {
                jump(end);
                continue;
            }
            jump(static_cast<const char*>(lt) + 1);
            state_ = State::Open;
            continue;
        }
        case State::AttrValue: {
            const void* q = std::memchr(p, quote_, std::size_t(end - p));
            if (!q) {
                jump(end);
                continue;
            }
            jump(static_cast<const char*>(q) + 1);
            state_ = State::TagBlank;
            continue;
        }
        case State::SubsetLit: {
            // Markup inside an entity's value comes to life where it is referred
            // to; "&#61;" can be an "=" there.
            const char c = *p;
            if (c == '\n')
                ++line_;
            ++p;
            if (c == quote_) {
                state_ = State::Subset;
            } else if ((c == '=' || c == '&') && ++inSubset_ > kMaxInSubset) {
                Refuse("Excessive quoted values in the document type declaration: more than " +
                       std::to_string(kMaxInSubset));
                return std::size_t(p - begin) - 1;
            }
            continue;
        }
        case State::Skip:
        case State::SubsetSkip: {
            const char c = *p;
            if (c == '\n')
                ++line_;
            ++p;
            if (c == until_[matched_]) {
                if (++matched_ == until_.size())
                    state_ = state_ == State::Skip ? State::Text : State::Subset;
            } else {
                // The endings ("-->", "?>", "]]>", ">") repeat only their first
                // character, so a mismatch restarts at most one character in.
                matched_ = c == until_[0] ? 1 : 0;
                if (matched_ == until_.size())
                    state_ = state_ == State::Skip ? State::Text : State::Subset;
            }
            continue;
        }
        default:
            break;
        }
        const char c = *p;
        if (c == '\n')
            ++line_;
        ++p;
        switch (state_) {
        case State::Open:
            if (c == '!') {
                state_ = State::Bang;
                bang_.clear();
            } else if (c == '?') {
                state_ = State::Skip;
                until_ = "?>";
                matched_ = 0;
            } else if (c == '/') {
                state_ = State::EndTag;
            } else {
                state_ = State::TagName;
                items_ = 0;
                declared_ = 0;
            }
            break;
        case State::Bang:
            bang_ += c;
            if (bang_ == "--") {
                state_ = State::Skip;
                until_ = "-->";
                matched_ = 0;
            } else if (bang_ == "[CDATA[") {
                state_ = State::Skip;
                until_ = "]]>";
                matched_ = 0;
            } else if (bang_ == "DOCTYPE") {
                state_ = State::Doctype;
            } else if (std::string_view("--").substr(0, bang_.size()) != bang_ &&
                       std::string_view("[CDATA[").substr(0, bang_.size()) != bang_ &&
                       std::string_view("DOCTYPE").substr(0, bang_.size()) != bang_) {
                // Not markup libxml2 takes here; it refuses the document itself.
                state_ = State::Skip;
                until_ = ">";
                matched_ = c == '>' ? 1 : 0;
                if (matched_)
                    state_ = State::Text;
            }
            break;
        case State::TagName:
            if (c == '>') {
                open_.push_back(0);
                state_ = State::Text;
            } else if (c == '/') {
                state_ = State::TagSlash;
            } else if (Blank(c)) {
                state_ = State::TagBlank;
            }
            break;
        case State::TagBlank:
            if (c == '>') {
                open_.push_back(declared_);
                inScope_ += declared_;
                state_ = State::Text;
            } else if (c == '/') {
                state_ = State::TagSlash;
            } else if (c == '"' || c == '\'') {
                // A value without a name: libxml2 refuses it.
                quote_ = c;
                state_ = State::AttrValue;
            } else if (!Blank(c) && c != '=') {
                state_ = State::AttrName;
                name_.assign(1, c);
            }
            break;
        case State::AttrName:
            if (Blank(c) || c == '=') {
                EndAttrName();
                if (Exceeded()) {
                    line_ -= c == '\n';
                    return std::size_t(p - begin) - 1;
                }
                state_ = State::TagBlank;
            } else if (c == '>' || c == '/') {
                // A name without a value: libxml2 refuses it.
                state_ = State::TagBlank;
                --p;
            } else if (name_.size() < 6) {
                name_ += c;
            }
            break;
        case State::TagSlash:
            // "/" not before ">": libxml2 refuses it.
            state_ = c == '>' ? State::Text : State::TagBlank;
            break;
        case State::EndTag:
            if (c == '>') {
                Pop();
                state_ = State::Text;
            }
            break;
        case State::Doctype:
            if (c == '"' || c == '\'') {
                quote_ = c;
                state_ = State::DoctypeLit;
            } else if (c == '[') {
                state_ = State::Subset;
            } else if (c == '>') {
                state_ = State::Text;
            }
            break;
        case State::DoctypeLit:
            if (c == quote_)
                state_ = State::Doctype;
            break;
        case State::Subset:
            if (c == '"' || c == '\'') {
                quote_ = c;
                state_ = State::SubsetLit;
                bang_.clear();
                if (++inSubset_ > kMaxInSubset) {
                    Refuse("Excessive quoted values in the document type declaration: more "
                           "than " +
                           std::to_string(kMaxInSubset));
                    return std::size_t(p - begin) - 1;
                }
                break;
            }
            if (c == ']') {
                state_ = State::Doctype;
                break;
            }
            // Comments and processing instructions may hold quotes of their own.
            bang_ = c == '<' ? "<" : bang_ + c;
            if (bang_ == "<!--" || bang_ == "<?") {
                state_ = State::SubsetSkip;
                until_ = bang_ == "<?" ? "?>" : "-->";
                matched_ = 0;
                bang_.clear();
            } else if (std::string_view("<!--").substr(0, bang_.size()) != bang_ &&
                       bang_ != "<") {
                bang_.clear();
            }
            break;
        default:
            break;
        }
    }
    return piece.size();
}

} // namespace xml_impl
