// SPDX-License-Identifier: Apache-2.0
// A loaded referral written back as pipe-delimited HL7 v2 (ER7), each segment
// ended by CR as the standard writes them, with each message's own
// delimiters (MSH-1, MSH-2). The inverse of link/er7.h: a message read from
// ER7 comes back byte for byte, but for its line ends and the empty fields
// that ended its segments (XML keeps no empty field).
//
// Both XML encodings are written: the server's (a field's text is written as
// it stands, its delimiters and escape sequences in it) and the standard
// v2.xml one (component and subcomponent elements joined with the message's
// component and subcomponent characters at the places their names give; a
// repeated field element is a repetition). Groups are stepped into; anything
// that is no segment, group or field is left out.
#pragma once

#include <string>

#include "display/hl7_value.h"
#include "link/xml_document.h"

// Every message of the document, one after another; empty when the document
// holds none (or none is active). The bytes are in the document's encoding
// (its declaration's, UTF-8 without one): EConvertError when a character has
// no place in it (a character reference such as &#x20AC; in ISO-8859-1).
std::string WriteEr7(const TXMLDocument& document);

// One field element's value as ER7 writes it (its repetitions aside): its
// text, or its component elements joined.
std::string Er7FieldValue(const IXMLNode& field, const THl7Delimiters& delimiters);
