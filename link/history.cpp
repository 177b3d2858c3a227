#include "link/history.h"
