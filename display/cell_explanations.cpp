#include "display/cell_explanations.h"
