#include "ring_a/ring_a.h"
