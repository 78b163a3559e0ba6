#include "ring_b/ring_b.h"
