#include "shell/Client_unit.h"
