// SPDX-License-Identifier: Apache-2.0
#include "high/high.h"
#include "../low/low.h"
#include "nowhere/nowhere.h"
