// SPDX-License-Identifier: Apache-2.0
#include "ring_b/ring_b.h"
