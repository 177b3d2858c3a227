#include "link/xml_document.h"
