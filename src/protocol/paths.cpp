#include "protocol/paths.h"
