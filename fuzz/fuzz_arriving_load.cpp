// SPDX-License-Identifier: Apache-2.0
// A line loaded while it arrives in pieces of changing sizes, as Connect loads
// it: the first input byte says how many piece sizes follow (1 to 8), each
// size byte gives one (1 to 192 bytes, or a few bytes either side of 1 to
// 8 KiB), the sizes repeat in turn, and the rest is the stream. A feeder
// thread puts the pieces through the line's framing and tap, pausing now and
// then so that the loader catches up and waits; the loader reads on this
// thread. The document, or the error, must be exactly the one a load of the
// whole line's text gives; a stream without a line feed (or past the bound)
// must end the load all the same.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "link/exception.h"
#include "link/line_framing.h"
#include "link/line_tap.h"
#include "link/xml_document.h"
#include "link/xml_node.h"

namespace {

constexpr std::size_t kMaxLine = 256 * 1024;

[[noreturn]] void Fail(const char* what, const std::string& detail = {}) {
    std::fprintf(stderr, "fuzz_arriving_load: %s\n%s\n", what, detail.c_str());
    std::abort();
}

std::size_t PieceSize(std::uint8_t b) {
    if (b < 192)
        return std::size_t(b) + 1;
    return std::size_t(1024) * (std::size_t(b - 192) / 8 + 1) + (b & 7) - 4;
}

// The whole tree as text: names, values, attributes, children.
void Tree(const IXMLNodeList& list, std::string& out);
void Tree(const IXMLNode& node, std::string& out) {
    out += std::to_string(int(node.NodeType()));
    out += node.NodeName();
    if (node.NodeType() != TNodeType::Element)
        if (const Variant v = node.NodeValue())
            out += "=" + *v;
    for (int i = 0; i < node.AttributeCount(); ++i)
        out += " " + node.AttributeName(i) + "=" + std::string(node.AttributeValue(i));
    out += "(";
    Tree(node.ChildNodes(), out);
    out += ")";
}
void Tree(const IXMLNodeList& list, std::string& out) {
    for (int i = 0; i < list.Count(); ++i)
        Tree(list.Item(i), out);
}

// "E:" and the message, or "D:", the encoding and the tree.
std::string Outcome(const TXMLDocument& doc, std::exception_ptr error) {
    if (error) {
        if (doc.Active())
            Fail("a failed load left a document");
        try {
            std::rethrow_exception(error);
        } catch (const Exception& e) {
            return "E:" + e.Message();
        }
    }
    std::string out = "D:" + doc.Encoding() + ":";
    Tree(doc.ChildNodes(), out);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t count = std::min<std::size_t>((data[0] & 7) + 1, size - 1);
    std::vector<std::size_t> sizes;
    for (std::size_t i = 0; i < count; ++i)
        sizes.push_back(PieceSize(data[1 + i]));
    if (sizes.empty())
        sizes.push_back(1);
    const std::string_view stream(reinterpret_cast<const char*>(data + 1 + count),
                                  size - 1 - count);

    TLineTap tap;
    TLineFraming framing;
    framing.MaxLineLength = kMaxLine;
    framing.PieceSize = 64;
    TReceivedLine line;
    bool haveLine = false;
    // The receipt's part of ReadLine and ReceiveAndLoad: feed, hold, hand over, end.
    std::thread feeder([&] {
        TLineFraming::Step step = TLineFraming::Step::More;
        std::size_t at = 0;
        for (std::size_t turn = 0; at < stream.size() && step == TLineFraming::Step::More; ++turn) {
            const std::string_view piece = stream.substr(at, sizes[turn % sizes.size()]);
            at += piece.size();
            step = tap.Feed(framing, piece);
            if (turn % 16 == 15)
                std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        if (step == TLineFraming::Step::Line) {
            tap.Hold();
            line = framing.TakeLine();
            haveLine = true;
            tap.End(line.Text());
        } else {
            tap.Fail();
        }
    });
    TXMLDocument arriving;
    std::exception_ptr arrivingError;
    try {
        arriving.LoadArriving(tap);
    } catch (...) {
        arrivingError = std::current_exception();
    }
    feeder.join();

    // Without a line the load must end all the same; it may even have made a
    // document (a NUL ended its text early), which the caller drops.
    if (!haveLine)
        return 0;
    TXMLDocument whole;
    std::exception_ptr wholeError;
    try {
        whole.LoadFromXML(line.Text());
    } catch (...) {
        wholeError = std::current_exception();
    }
    const std::string got = Outcome(arriving, arrivingError);
    const std::string want = Outcome(whole, wholeError);
    if (got != want)
        Fail("the arriving load differs from the whole line's", got + "\n---\n" + want);
    return 0;
}
