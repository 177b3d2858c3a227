#include "tests/support/line_server.h"
