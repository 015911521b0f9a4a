#include "protocol/auth_proof.h"
