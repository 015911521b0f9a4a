#include "config/host_config.h"
