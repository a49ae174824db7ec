#include "base_ddns.h"
