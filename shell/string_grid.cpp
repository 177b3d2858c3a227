#include "shell/string_grid.h"
