#include "update/version_rules.h"
