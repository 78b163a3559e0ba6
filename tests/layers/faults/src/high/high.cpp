#include "high/high.h"
#include "../low/low.h"
#include "nowhere/nowhere.h"
