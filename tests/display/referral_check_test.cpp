// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include "display/referral_check.h"
#include "link/xml_document.h"

namespace {

std::string Lines(const TReferralCheck& check) {
    std::string out;
    for (const TReferralProblem& p : check.problems)
        out += std::string(ProblemSeverityName(p.severity)) + ": " + p.place + " " + p.name + ": " +
               p.text + "\n";
    return out;
}

std::string Check(std::string_view xml) {
    TXMLDocument doc;
    doc.LoadFromXML(xml);
    TReferralReading reading;
    reading.SetDocument(doc);
    return Lines(CheckReferral(reading));
}

TEST(ReferralCheck, Sample) {
    std::printf("%s", Check("<?xml version=\"1.0\" encoding=\"UTF-8\"?><HL7XML><REF_I12><MSH><MSH.1>|</MSH.1><MSH.2>^~\\&amp;</MSH.2><MSH.4>NORTHVALE GP PRACTICE</MSH.4><MSH.7>20261221093015</MSH.7><MSH.9>REF^I12</MSH.9><MSH.10>RFC20261221-0042</MSH.10><MSH.11>P</MSH.11><MSH.12>2.5</MSH.12></MSH><PID><PID.5>Quellmann^Ilse^Marta</PID.5><PID.8>F</PID.8><PID.3>NV-0048213^^^NORTHVALE^MR</PID.3><PID.13>(555)555-0147</PID.13></PID><OBX><OBX.5>Referred to cardiology: exertional chest pain for 3 weeks, ECG normal at rest</OBX.5></OBX><AL1><AL1.1>1</AL1.1><AL1.2>DA</AL1.2><AL1.3>PCN^Penicillin</AL1.3><AL1.4>SV</AL1.4></AL1></REF_I12></HL7XML>").c_str());
}

} // namespace
