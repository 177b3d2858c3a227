// SPDX-License-Identifier: Apache-2.0
// The sample referrals of samples/ as the tests read them: each is one line and
// its line feed, as the demo server sends it.
#pragma once

#include <string>

// The bytes of samples/NAME as stored. Throws std::runtime_error naming the
// file when it cannot be read.
std::string SampleBytes(const std::string& name = "referral.xml");
// Its line without the line feed: what the receipt hands the parser.
std::string SampleLine(const std::string& name = "referral.xml");
