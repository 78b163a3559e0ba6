// SPDX-License-Identifier: Apache-2.0
#include "ring_a/ring_a.h"
