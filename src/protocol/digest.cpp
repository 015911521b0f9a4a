#include "protocol/digest.h"
