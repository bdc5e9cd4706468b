// Moved below the SDK stand-ins, where the base layer's own tests can use it.
#pragma once
#include "vorn_tessary/base/testing/scripted_lm_server.h"
