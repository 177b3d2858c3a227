#include "shell/application.h"
