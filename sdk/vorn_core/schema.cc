#include "vorn_core/schema.h"
