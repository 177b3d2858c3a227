// SPDX-License-Identifier: Apache-2.0
#include "link/xml_node.h"

#include "link/exception.h"

std::string VarToStr(Variant&& v) {
    if (!v)
        throw EVariantTypeCastError("Could not convert variant of type (Null) into type (String)");
    return std::move(*v);
}

std::string VarToStr(const Variant& v) {
    // The copy is a temporary, so this calls the rvalue overload, which makes the null check and
    // moves the copied string out without copying it again.
    return VarToStr(Variant(v));
}

std::string_view VarToView(VariantView v) {
    if (!v)
        throw EVariantTypeCastError("Could not convert variant of type (Null) into type (String)");
    return *v;
}
