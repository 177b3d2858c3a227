#include "display/referral_walk.h"
